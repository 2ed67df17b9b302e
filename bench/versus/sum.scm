;; A non-tail sum over a list of 100,000 numbers.
(define (digits n)
  (let build ((i 0) (acc '()))
    (if (= i n) acc (build (+ i 1) (cons (remainder i 10) acc)))))
(define (sum l) (if (null? l) 0 (+ (car l) (sum (cdr l)))))
(define (run) (sum (digits 100000)))
;; (main k) runs (run) k times and gives its last value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(define (main k) (repeat k))
