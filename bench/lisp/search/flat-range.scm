;; A choice over a range at the root with the work below each value uneven:
;; below k, the k / 15-th Fibonacci number found the long way, so that the
;; last values of the range take almost all of the run.

(define (an-integer-between lo hi)
  (require (<= lo hi))
  (amb lo (an-integer-between (+ lo 1) hi)))

(define (fib m) (if (< m 2) m (+ (fib (- m 1)) (fib (- m 2)))))

(define (main n)
  (let ((k (an-integer-between 1 n)))
    (require (= (remainder (fib (quotient k 15)) 7) 3))
    (list k (fib (quotient k 15)))))
