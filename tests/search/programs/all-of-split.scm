;; The box of an all-of whose own search would be split.
(define (main)
  (let ((xs (all-of (amb 1 2 3))))
    (let ((y (amb 10 20)))
      (list xs y))))
