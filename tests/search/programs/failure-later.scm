;; The machine fails in the fifth answer's branch.
(define (main)
  (let ((x (amb 1 2 3)) (y (amb 1 2)))
    (if (and (= x 3) (= y 1)) (car x) (list x y))))
