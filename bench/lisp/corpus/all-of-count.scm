;; The triples a < b < c of 1..n, a even, with a + b < c, counted: all-of
;; over a let* of choices by an-integer-between, each with its require.
(define (an-integer-between lo hi)
  (require (<= lo hi))
  (amb lo (an-integer-between (+ lo 1) hi)))
(define (main n)
  (length (all-of
   (let* ((a (an-integer-between 1 n))
          (_ (require (even? a)))
          (b (an-integer-between a n))
          (_ (require (not (= a b))))
          (c (an-integer-between b n))
          (_ (require (< (+ a b) c))))
     (list a b c)))))
