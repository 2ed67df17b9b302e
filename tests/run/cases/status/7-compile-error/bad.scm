(define (main x)
  (+ x 1.5))
