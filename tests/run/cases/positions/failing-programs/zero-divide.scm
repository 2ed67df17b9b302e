; Division by zero in a procedure called with the empty list.
(define (sum xs) (if (null? xs) 0 (+ (car xs) (sum (cdr xs)))))
(define (average xs)
  (quotient (sum xs) (length xs)))
(define (main) (average '()))
