;; From the compiler's tests: iota and the library on its results.
(define (main)
  (list (iota 4) (iota 0)
        (map (lambda (x) (* x x)) (iota 30))
        (reverse (iota 40)) (list-ref (iota 50) 20)))
