; Ann, Bob and Cy live on floors 1, 2 and 3 of a house, one to a floor.
; Ann does not live on the top floor; Bob lives above Ann; Cy does not
; live next to Bob. Who lives where?
(define (floor) (amb 1 2 3))

(define (distinct? items)
  (or (null? items)
      (and (not (member (car items) (cdr items)))
           (distinct? (cdr items)))))

(define (main)
  (let* ((ann (floor)) (bob (floor)) (cy (floor)))
    (require (distinct? (list ann bob cy)))
    (require (not (= ann 3)))
    (require (> bob ann))
    (require (not (= (abs (- cy bob)) 1)))
    (list (list 'ann ann) (list 'bob bob) (list 'cy cy))))
