;; From the compiler's tests: local mutual recursion by internal definitions.
(define (main n) (define (ev? n) (if (= n 0) #t (od? (- n 1))))
  (define (od? n) (if (= n 0) #f (ev? (- n 1)))) (list (ev? n) (od? n)))
