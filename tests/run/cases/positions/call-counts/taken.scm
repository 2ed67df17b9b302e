; Calls through values of every count they take run as before: a
; procedure of the whole argument list takes any count.
(define (sq x) (* x x))
(define (pick n) (if (= n 0) sq (lambda (a b) (- a b))))
(define (main)
  (let ((fs (list + sq)))
    (list ((car fs) 1 2 3) ((car fs)) ((cadr fs) 4) ((pick 0) 5)
          ((pick 1) 9 4))))
