(define (app a b) (if (null? a) b (cons (car a) (app (cdr a) b))))
(define (main a b) (app a b))
