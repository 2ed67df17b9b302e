; A library with a main of its own, as secdrc would compile it.
(define (square x) (* x x))
(define (main n)
  (map square (iota n)))
