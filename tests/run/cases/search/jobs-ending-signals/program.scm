;; A while of counting before the first choice, too long for the split to
;; look past, so that the search stays one sub-search; then a number from
;; 1 to 6: 1 to 5 give an answer of a thousand numbers each, and 6 a run
;; without end.
(define (an-integer-between lo hi)
  (require (<= lo hi))
  (amb lo (an-integer-between (+ lo 1) hi)))
(define (count-down n) (if (= n 0) 0 (count-down (- n 1))))
(define (copies k n) (if (= n 0) '() (cons k (copies k (- n 1)))))
(define (forever n) (forever (+ n 1)))
(define (main)
  (count-down 3000000)
  (let ((k (an-integer-between 1 6)))
    (if (< k 6) (copies k 1000) (forever 0))))
