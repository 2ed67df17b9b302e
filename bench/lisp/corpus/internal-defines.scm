;; Definitions inside a body, values and procedures.
(define (main n)
  (define base (* n 2))
  (define (f k) (if (= k 0) base (+ 1 (f (- k 1)))))
  (define top (f n))
  (define (g k acc) (if (> k top) acc (g (+ k 7) (+ acc k))))
  (list base top (g 0 0)))
