;; The floors puzzle scaled up: n dwellers on the n floors of a house, each
;; on a floor of their own, no two next to each other in the list on
;; adjacent floors, the first lower than the last. Each placement is an
;; answer.

(define (an-integer-between lo hi)
  (require (<= lo hi))
  (amb lo (an-integer-between (+ lo 1) hi)))

(define (place k n placed)
  (if (= k 0)
      placed
      (let ((f (an-integer-between 1 n)))
        (require (not (member f placed)))
        (require (or (null? placed) (not (= (abs (- f (car placed))) 1))))
        (place (- k 1) n (cons f placed)))))

(define (last items) (if (null? (cdr items)) (car items) (last (cdr items))))

(define (main n)
  (let ((placed (place n n '())))
    (require (< (car placed) (last placed)))
    placed))
