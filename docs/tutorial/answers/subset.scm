; Every choice of elements of items, kept in their order, whose sum is
; total: each element is taken or left by a choice.
(define (some items)
  (if (null? items)
      '()
      (amb (cons (car items) (some (cdr items)))
           (some (cdr items)))))

(define (sum items)
  (if (null? items) 0 (+ (car items) (sum (cdr items)))))

(define (main items total)
  (let ((chosen (some items)))
    (require (= (sum chosen) total))
    chosen))
