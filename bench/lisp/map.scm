(define (map1 f l) (if (null? l) '() (cons (f (car l)) (map1 f (cdr l)))))
(define (main k l) (map1 (lambda (x) (+ x k)) l))
