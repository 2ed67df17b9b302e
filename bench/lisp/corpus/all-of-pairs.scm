;; Every pair i < j of 1..8 whose sum is odd and whose product exceeds 12,
;; collected by all-of over a let* of choices with a require after each.
(define (main)
  (all-of
   (let* ((i (amb 1 2 3 4 5 6 7 8))
          (_ (require (odd? i)))
          (j (amb 1 2 3 4 5 6 7 8))
          (_ (require (< i j)))
          (_ (require (odd? (+ i j)))))
     (require (> (* i j) 12))
     (list i j))))
