; The average of a list of numbers; the empty list has none.
(define (sum items)
  (if (null? items) 0 (+ (car items) (sum (cdr items)))))

(define (average items)
  (quotient (sum items) (length items)))

(define (main items) (average items))
