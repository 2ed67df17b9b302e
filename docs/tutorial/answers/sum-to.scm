; The sum of the numbers from 1 to n.
(define (sum-to n)
  (if (= n 0)
      0
      (+ n (sum-to (- n 1)))))

(define (main n) (sum-to n))
