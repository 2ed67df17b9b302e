; The same search, every answer collected into one list by all-of.
(define (between lo hi)
  (require (<= lo hi))
  (amb lo (between (+ lo 1) hi)))

(define (triple n)
  (let* ((a (between 1 n))
         (b (between a n))
         (c (between b n)))
    (require (= (+ (* a a) (* b b)) (* c c)))
    (list a b c)))

(define (main n) (all-of (triple n)))
