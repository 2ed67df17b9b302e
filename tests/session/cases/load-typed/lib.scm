; definitions and expressions, as if typed
(define (twice x) (* 2 x))
(twice 21)
(amb 1 2)
try-again
(twice y)
,load inner.scm
(define (thrice x) (* 3 x))
