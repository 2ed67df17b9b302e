; A one-argument procedure passed as a value and called with two: the
; call's place, on the roomy machine too, where the call is a tail call.
(define (sq x) (* x x))
(define (app f) (f 1 2))
(define (main) (app sq))
