;; The product of two matrices as lists of rows.
(define (column m) (map car m))
(define (rest-columns m) (map cdr m))
(define (transpose m) (if (null? (car m)) '() (cons (column m) (transpose (rest-columns m)))))
(define (dot a b) (if (null? a) 0 (+ (* (car a) (car b)) (dot (cdr a) (cdr b)))))
(define (times a b)
  (let ((bt (transpose b)))
    (map (lambda (row) (map (lambda (col) (dot row col)) bt)) a)))
(define (main a b) (times a (times b a)))
