;; The power set by map and append.
(define (power-set l)
  (if (null? l)
      (list '())
      (let ((rest (power-set (cdr l))))
        (append rest (map (lambda (s) (cons (car l) s)) rest)))))
(define (main l) (length (power-set l)))
