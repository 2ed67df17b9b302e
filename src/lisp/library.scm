;;; The library of the language, written in the language itself and built
;;; into the compiler. A program gets only the definitions it reaches.
;;;
;;; Direct calls of the built-in procedures become the machine's own
;;; instructions; the definitions below whose body is the same call are the
;;; procedure values of those built-ins, used when a program passes one
;;; (map car xs). Names that begin with % are the library's own helpers and
;;; cannot be named by programs. Here alone, (define (f . xs) ...) takes
;;; the whole argument list as xs.

;; Pairs and lists.
(define (car x) (car x))
(define (cdr x) (cdr x))
(define (caar x) (caar x))
(define (cadr x) (cadr x))
(define (cdar x) (cdar x))
(define (cddr x) (cddr x))
(define (caaar x) (caaar x))
(define (caadr x) (caadr x))
(define (cadar x) (cadar x))
(define (caddr x) (caddr x))
(define (cdaar x) (cdaar x))
(define (cdadr x) (cdadr x))
(define (cddar x) (cddar x))
(define (cdddr x) (cdddr x))
(define (caaaar x) (caaaar x))
(define (caaadr x) (caaadr x))
(define (caadar x) (caadar x))
(define (caaddr x) (caaddr x))
(define (cadaar x) (cadaar x))
(define (cadadr x) (cadadr x))
(define (caddar x) (caddar x))
(define (cadddr x) (cadddr x))
(define (cdaaar x) (cdaaar x))
(define (cdaadr x) (cdaadr x))
(define (cdadar x) (cdadar x))
(define (cdaddr x) (cdaddr x))
(define (cddaar x) (cddaar x))
(define (cddadr x) (cddadr x))
(define (cdddar x) (cdddar x))
(define (cddddr x) (cddddr x))
(define (cons a b) (cons a b))
(define (set-car! p v) (set-car! p v))
(define (list . xs) xs)

;; length and (iota n) as plain recursions of one and two parameters (the
;; machine keeps each call's frame until it returns). length, append and
;; reverse take two elements a call: half the calls and frames.
(define (length l)
  (if (null? l) 0 (if (null? (cdr l)) 1 (+ 2 (length (cddr l))))))

(define (append . ls) (%append-all ls))
(define (%append-all ls)
  (cond ((null? ls) '())
        ((null? (cdr ls)) (car ls))
        (else (%append2 (car ls) (%append-all (cdr ls))))))
(define (%append2 a b)
  (cond ((null? a) b) ((null? (cdr a)) (cons (car a) b))
        (else (cons (car a) (cons (cadr a) (%append2 (cddr a) b))))))
(define (reverse l) (%reverse l '()))
(define (%reverse l acc)
  (cond ((null? l) acc) ((null? (cdr l)) (cons (car l) acc))
        (else (%reverse (cddr l) (cons (cadr l) (cons (car l) acc))))))
(define (list-tail l k) (if (= k 0) l (list-tail (cdr l) (- k 1))))
(define (list-ref l k) (car (list-tail l k)))

;; map calls f on the elements in order, first to last.
(define (map f l)
  (if (null? l)
      '()
      (let ((y (f (car l))))
        (cons y (map f (cdr l))))))

(define (filter p l)
  (cond ((null? l) '())
        ((p (car l)) (cons (car l) (filter p (cdr l))))
        (else (filter p (cdr l)))))

;; fold-left, fold-right, member and assoc take two elements a call too.
(define (fold-left f acc l)
  (cond ((null? l) acc) ((null? (cdr l)) (f acc (car l)))
        (else (fold-left f (f (f acc (car l)) (cadr l)) (cddr l)))))
(define (fold-right f init l)
  (cond ((null? l) init) ((null? (cdr l)) (f (car l) init))
        (else (f (car l) (f (cadr l) (fold-right f init (cddr l)))))))
(define (member x l)
  (cond ((null? l) #f) ((equal? x (car l)) l)
        ((null? (cdr l)) #f) ((equal? x (cadr l)) (cdr l))
        (else (member x (cddr l)))))
(define (assoc x l)
  (cond ((null? l) #f) ((equal? x (caar l)) (car l))
        ((null? (cdr l)) #f) ((equal? x (caadr l)) (cadr l))
        (else (assoc x (cddr l)))))

(define (iota . args)
  (%iota (car args)
         (if (null? (cdr args)) 0 (cadr args))
         (if (or (null? (cdr args)) (null? (cddr args))) 1 (caddr args))))
(define (%iota-to i n) (if (< i n) (cons i (%iota-to (+ i 1) n)) '()))
(define (%iota n start step)
  (if (<= n 0) '() (cons start (%iota (- n 1) (+ start step) step))))

;; Numbers.
(define (+ . xs) (%sum xs 0))
(define (%sum xs acc) (if (null? xs) acc (%sum (cdr xs) (+ acc (car xs)))))
(define (* . xs) (%product xs 1))
(define (%product xs acc)
  (if (null? xs) acc (%product (cdr xs) (* acc (car xs)))))
(define (- . xs)
  (if (null? (cdr xs)) (- (car xs)) (- (car xs) (%sum (cdr xs) 0))))
(define (quotient a b) (quotient a b))
(define (remainder a b) (remainder a b))
(define (modulo a b)
  (let ((r (remainder a b)))
    (if (or (= r 0) (eq? (< r 0) (< b 0))) r (+ r b))))
(define (abs x) (if (< x 0) (- x) x))
(define (min . xs) (%fold-min (cdr xs) (car xs)))
(define (%fold-min xs m) (if (null? xs) m (%fold-min (cdr xs) (%min2 m (car xs)))))
(define (%min2 a b) (if (< b a) b a))
(define (max . xs) (%fold-max (cdr xs) (car xs)))
(define (%fold-max xs m) (if (null? xs) m (%fold-max (cdr xs) (%max2 m (car xs)))))
(define (%max2 a b) (if (< a b) b a))
(define (= a b) (= a b))
(define (< a b) (< a b))
(define (> a b) (> a b))
(define (<= a b) (<= a b))
(define (>= a b) (>= a b))
(define (zero? x) (zero? x))
(define (positive? x) (positive? x))
(define (negative? x) (negative? x))
(define (even? n) (= (remainder n 2) 0))
(define (odd? n) (not (= (remainder n 2) 0)))

;; The truth values by name, as the classic textbook's programs write them.
(define true #t)
(define false #f)

;; Tests.
(define (null? x) (null? x))
(define (pair? x) (pair? x))
(define (atom? x) (atom? x))
(define (number? x) (number? x))
(define (symbol? x) (symbol? x))
(define (not x) (not x))
(define (eq? a b) (eq? a b))
(define (equal? a b) (equal? a b))

;; Choice, delay and debugging.
(define (fail) (fail))
(define (require c) (require c))
(define (force r) (force r))
(define (stream-car s) (stream-car s))
(define (stream-cdr s) (stream-cdr s))
(define (stream-null? s) (stream-null? s))
(define (break a b) (break a b))

;; The values all-of found, from the latest back to the first, each pair
;; holding the list before it and one value: turned into a list in order.
(define (%found p acc)
  (cond ((null? p) acc) ((null? (car p)) (cons (cdr p) acc))
        (else (%found (caar p) (cons (cdar p) (cons (cdr p) acc))))))
