; Every choice fails for an n of 5 or less.
(define (main n) (require (> n 5)) n)
