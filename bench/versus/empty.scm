;; Nothing: the start-up that the other programs' times are taken less.
(define (run) 0)
;; (main k) runs (run) k times and gives its last value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(define (main k) (repeat k))
