; Out of cells in a recursion ten thousand calls deep.
(define (count n)
  (if (= n 0)
      0
      (+ 1 (count (- n 1)))))
(define (main) (count 100000))
