;; Mutually recursive procedures local to main.
(define (main n)
  (letrec ((ev? (lambda (k) (if (= k 0) #t (od? (- k 1)))))
           (od? (lambda (k) (if (= k 0) #f (ev? (- k 1))))))
    (list (ev? n) (od? n) (ev? (+ n 1)))))
