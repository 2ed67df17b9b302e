;; Three nested loops of n iterations each, counting the innermost steps.
(define (inner k acc)
  (if (= k 0) acc (inner (- k 1) (+ acc 1))))

(define (middle j n acc)
  (if (= j 0) acc (middle (- j 1) n (inner n acc))))

(define (outer i n acc)
  (if (= i 0) acc (outer (- i 1) n (middle n n acc))))

(define (main n) (outer n n 0))
