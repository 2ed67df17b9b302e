;; Takeuchi's function of 18, 12 and 6.
(define (tak x y z)
  (if (< y x)
      (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y))
      z))
(define (run) (tak 18 12 6))
;; (main k) runs (run) k times and gives its last value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(define (main k) (repeat k))
