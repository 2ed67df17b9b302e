;; Every ordering of a list, as the values of one nondeterministic
;; procedure: pick any element first, then an ordering of the rest.

(define (pick items)
  (require (pair? items))
  (amb (car items) (pick (cdr items))))

(define (remove x items)
  (cond ((null? items) '())
        ((equal? x (car items)) (cdr items))
        (else (cons (car items) (remove x (cdr items))))))

(define (a-permutation items)
  (if (null? items)
      '()
      (let ((first (pick items)))
        (cons first (a-permutation (remove first items))))))

(define (main items) (all-of (a-permutation items)))
