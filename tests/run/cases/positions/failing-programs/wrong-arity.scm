; A procedure passed as a value and called with too few arguments.
(define (with-one g) (g 1))
(define (main)
  (with-one (lambda (a b) (+ a b))))
