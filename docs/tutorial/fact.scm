; The factorial, by recursion.
(define (fact n)
  (if (= n 0)
      1
      (* n (fact (- n 1)))))

(define (main n) (fact n))
