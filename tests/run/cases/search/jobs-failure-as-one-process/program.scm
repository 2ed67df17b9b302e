;; The third answer fails in the machine: the answers before it, then the
;; failure as one process reports it.
(define (main)
  (let ((x (amb 1 2 3 4)))
    (if (= x 3) (car x) x)))
