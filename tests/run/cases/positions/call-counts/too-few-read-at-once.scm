; A procedure that begins by reading the argument the call does not give
; fails there, in the words of its frame, as before calls were checked.
(define (sq x) (* x x))
(define (app0 f) (f))
(define (main) (app0 sq))
