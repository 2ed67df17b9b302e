; The first n whose factorial the machine's numbers of 32 bits cannot
; hold: the first n for which fact(n) divided by n is not fact(n - 1).
(define (fact n)
  (if (= n 0)
      1
      (* n (fact (- n 1)))))

(define (first-wrong n)
  (if (= (quotient (fact n) n) (fact (- n 1)))
      (first-wrong (+ n 1))
      n))

(define (main) (first-wrong 1))
