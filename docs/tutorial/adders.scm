; Closures: make-adder returns a procedure that remembers n.
(define (make-adder n)
  (lambda (x) (+ x n)))

(define (main k items)
  (map (make-adder k) items))
