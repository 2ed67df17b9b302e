; Pairs of 1..n that add up to n + 1, then the final fail, which is no answer.
(define (between lo hi) (if (> lo hi) (amb) (amb lo (between (+ lo 1) hi))))
(define (main n)
  (let* ((a (between 1 n)) (b (between 1 n)))
    (require (= (+ a b) (+ n 1)))
    (list a b)))
