;; A cell made before the choice and changed by each branch for good.
(define (main)
  (let ((cell (list 0)))
    (let ((x (amb 1 2 3 4)))
      (set-car! cell (+ (car cell) x))
      (list x (car cell)))))
