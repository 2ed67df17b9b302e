; A procedure of two arguments called with one through a parameter; it
; would not read the second one, so only the check finds it.
(define (first-of a b) a)
(define (app f) (f 1))
(define (main) (+ 1 (app first-of)))
