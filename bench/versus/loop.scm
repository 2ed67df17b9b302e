;; A tail loop of ten million steps.
(define (loop i acc) (if (= i 0) acc (loop (- i 1) (+ acc 1))))
(define (run) (loop 10000000 0))
;; (main k) runs (run) k times and gives its last value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(define (main k) (repeat k))
