; A call of a number.
(define (twice f x) (f (f x)))
(define (main) (twice 5 1))
