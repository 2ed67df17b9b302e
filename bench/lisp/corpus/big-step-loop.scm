;; A loop whose test and step are numbers outside 16 bits.
(define (loop i acc)
  (if (= i 100000000) acc (loop (+ i 100000) (+ acc 1))))
(define (main) (loop 0 0))
