; The argument list's one element, as main receives it.
(define (main x) x)
