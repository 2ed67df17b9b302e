; The sum of the squares of the two arguments.
(define (main x y)
  (+ (* x x) (* y y)))
