;; Eight choices of a bit: every choice is an answer, the first (all
;; zeros) after a long while of counting, the others at once. The split
;; stays among the bits, so the first sub-search holds the long one.
(define (bit) (amb 0 1))
(define (count-down n) (if (= n 0) 0 (count-down (- n 1))))
(define (main)
  (let* ((a (bit)) (b (bit)) (c (bit)) (d (bit)) (e (bit)) (f (bit))
         (g (bit)) (h (bit)))
    (if (= 0 (+ a b c d e f g h)) (count-down 6000000) 0)
    (list a b c d e f g h)))
