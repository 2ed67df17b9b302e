;; The truth values as results of tests kept in lists.
(define (classify n) (list (zero? n) (positive? n) (negative? n) (even? n)))
(define (all l) (cond ((null? l) #t) ((car l) (all (cdr l))) (else #f)))
(define (main l) (list (map classify l) (all (map number? l)) (all (map positive? l))))
