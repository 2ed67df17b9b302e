; A primitive on the wrong kind of value, three calls deep.
(define (first-of xs) (car xs))
(define (second-of xs) (first-of (cdr xs)))
(define (third-of xs) (second-of (cdr xs)))
(define (main) (+ 1 (third-of '(1 2))))
