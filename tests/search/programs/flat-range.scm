;; A choice over a range at the root with the work below each value uneven:
;; the values near the range's end take the most, so that workers run out
;; of sub-searches while one still runs and ask it to give work away.
(define (an-integer-between lo hi)
  (require (<= lo hi))
  (amb lo (an-integer-between (+ lo 1) hi)))

(define (fib m) (if (< m 2) m (+ (fib (- m 1)) (fib (- m 2)))))

(define (main n)
  (let ((k (an-integer-between 1 n)))
    (require (= (remainder (fib (quotient k 30)) 7) 3))
    (list k (fib (quotient k 30)))))
