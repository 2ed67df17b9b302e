(define (ok x) x)

(define (bad x)
  (+ x '*weird*))
