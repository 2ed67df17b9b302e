;; map over built-ins: accessors, arithmetic and tests.
(define (pairs n) (if (= n 0) '() (cons (cons n (* n n)) (pairs (- n 1)))))
(define (main n)
  (let ((ps (pairs n)))
    (list (fold-left + 0 (map car ps))
          (fold-left + 0 (map cdr ps))
          (length (filter zero? (map abs (map cdr ps))))
          (map not (list 1 '() 2))
          (map null? (list '() 1)))))
