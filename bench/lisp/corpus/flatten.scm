;; Flattening a tree and counting its atoms with pair? and atom?.
(define (flatten t)
  (cond ((null? t) '())
        ((atom? t) (list t))
        (else (append (flatten (car t)) (flatten (cdr t))))))
(define (count-atoms t)
  (cond ((null? t) 0) ((pair? t) (+ (count-atoms (car t)) (count-atoms (cdr t)))) (else 1)))
(define (main t) (list (flatten t) (count-atoms t) (length (flatten (list t t t)))))
