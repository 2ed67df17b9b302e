(define (rev l acc) (if (null? l) acc (rev (cdr l) (cons (car l) acc))))
(define (main l) (rev l '()))
