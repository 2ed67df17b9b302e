; A checked call of a value that is no procedure.
(define (sq x) (* x x))
(define (main)
  (let ((fs (list 5 sq)))
    (list ((cadr fs) 3) ((car fs) 1 2))))
