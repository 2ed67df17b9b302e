;; Insertion sort of a list in descending order.
(define (insert x l)
  (cond ((null? l) (list x))
        ((<= x (car l)) (cons x l))
        (else (cons (car l) (insert x (cdr l))))))
(define (isort l) (fold-right insert '() l))
(define (down n) (if (= n 0) '() (cons n (down (- n 1)))))
(define (main n) (list-ref (isort (down n)) (quotient n 2)))
