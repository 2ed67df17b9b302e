;; Procedures that make and take procedures: composition, currying, and
;; the folds, on the argument list.

(define (compose f g) (lambda (x) (f (g x))))
(define (curry f x) (lambda (y) (f x y)))
(define (twice f) (compose f f))

(define (sum items) (fold-left + 0 items))
(define (product items) (fold-right * 1 items))

(define (main items)
  (let ((add3 (curry + 3))
        (square (lambda (x) (* x x))))
    (list (map (twice add3) items)
          (map (compose square add3) items)
          (filter even? (map square items))
          (sum items)
          (product items)
          ((twice (twice (curry * 2))) 1)
          (fold-right (lambda (x acc) (cons (list x) acc)) '() items))))
