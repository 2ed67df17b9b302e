(define (f x) x)
(define (main) (list 1 '() 2 (= 1 1) true false))
