; The ways to pay an amount with coins of 5, 2 and 1: how many fives, how
; many twos, and ones for the rest.
(define (between lo hi)
  (require (<= lo hi))
  (amb lo (between (+ lo 1) hi)))

(define (pay amount)
  (let* ((fives (between 0 (quotient amount 5)))
         (twos (between 0 (quotient (- amount (* 5 fives)) 2))))
    (list fives twos (- amount (* 5 fives) (* 2 twos)))))

(define (main amount) (pay amount))
