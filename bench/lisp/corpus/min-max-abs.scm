;; min, max and abs over numbers of a list, with variadic calls.
(define (spread l) (- (fold-left max (car l) l) (fold-left min (car l) l)))
(define (walk l acc)
  (if (null? l) acc (walk (cdr l) (+ acc (abs (car l)) (min (car l) 0) (max (car l) 1 2)))))
(define (main l) (list (spread l) (walk l 0) (min 5 3 9 1) (max 5 3 9 1) (+ 1 2 3 4 5) (* 1 2 3 4)))
