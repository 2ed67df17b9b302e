;; The sum of a list of n numbers by a recursion that is not a tail call:
;; every element waits on D for the sum of the rest.
(define (upto k n) (if (> k n) '() (cons k (upto (+ k 1) n))))
(define (sum l) (if (null? l) 0 (+ (car l) (sum (cdr l)))))
(define (main n) (sum (upto 1 n)))
