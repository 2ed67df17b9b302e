(define (f x) (car x))
(define (main) (f 5))
