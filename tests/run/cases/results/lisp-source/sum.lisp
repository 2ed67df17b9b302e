(define (square x) (* x x))
(define (main x y) (+ (square x) (square y)))
