;; Loops written as named lets.
(define (main n)
  (let outer ((i 0) (total 0))
    (if (= i n)
        total
        (outer (+ i 1)
               (let inner ((j 0) (s total))
                 (if (> j i) s (inner (+ j 1) (+ s j))))))))
