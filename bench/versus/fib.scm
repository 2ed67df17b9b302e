;; Doubly recursive Fibonacci of 30.
(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(define (run) (fib 30))
;; (main k) runs (run) k times and gives its last value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(define (main k) (repeat k))
