;; Quicksort with filter and append.
(define (qsort l)
  (if (null? l)
      '()
      (let ((p (car l)) (rest (cdr l)))
        (append (qsort (filter (lambda (x) (< x p)) rest))
                (list p)
                (qsort (filter (lambda (x) (>= x p)) rest))))))
(define (main l) (qsort l))
