(define (g x) (break x (list x (quote ()))))
(define (main) (+ 1 (g 7)))
