;; A non-tail sum over a list of 100,000 numbers (Guile and Chez).
(define (digits n)
  (let build ((i 0) (acc '()))
    (if (= i n) acc (build (+ i 1) (cons (remainder i 10) acc)))))
(define (sum l) (if (null? l) 0 (+ (car l) (sum (cdr l)))))
(define (run) (sum (digits 100000)))
;; Runs (run) as many times as the command line says and shows its last
;; value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(display (repeat (string->number (cadr (command-line)))))
(newline)
