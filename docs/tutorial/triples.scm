; Pythagorean triples with sides up to n, by choice and rejection.
(define (between lo hi)
  (require (<= lo hi))
  (amb lo (between (+ lo 1) hi)))

(define (triple n)
  (let* ((a (between 1 n))
         (b (between a n))
         (c (between b n)))
    (require (= (+ (* a a) (* b b)) (* c c)))
    (list a b c)))

(define (main n) (triple n))
