(define (ok x) x)
(ok 5)
