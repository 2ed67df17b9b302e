;; Every way to place n queens on an n by n board so that no two attack
;; each other, one placement an answer: a placement is the list of the
;; queens' columns, the last row first.

(define (queens n)
  (let place ((row 1) (placed '()))
    (if (> row n)
        placed
        (let ((col (an-integer-between 1 n)))
          (require (safe? col placed 1))
          (place (+ row 1) (cons col placed))))))

;; One of lo, lo + 1, ..., hi: the choice the search backtracks over.
(define (an-integer-between lo hi)
  (require (<= lo hi))
  (amb lo (an-integer-between (+ lo 1) hi)))

;; No queen already placed, d rows up, shares the column or a diagonal.
(define (safe? col placed d)
  (or (null? placed)
      (and (not (= col (car placed)))
           (not (= (abs (- col (car placed))) d))
           (safe? col (cdr placed) (+ d 1)))))

(define (main n) (queens n))
