;; Takeuchi's function on the three numbers given (tak 18 12 6 makes
;; 63,609 calls).
(define (tak x y z)
  (if (not (< y x))
      z
      (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y))))

(define (main x y z) (tak x y z))
