; The third choice fails in the machine after the first two were refused.
(define (pick) (amb 1 2 'three))
(define (main)
  (let ((x (pick)))
    (require (> (* x 1) 2))
    x))
