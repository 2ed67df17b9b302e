;; The length of a long list made by iota: library procedures in a deep
;; recursion.
(define (main n) (length (iota n)))
