;; Assignments that backtracking undoes: the sub-searches are independent.
(define total 0)
(define (main)
  (let ((x (amb 1 2 3 4)))
    (set! total (+ total x))
    (let ((y (amb 10 20)))
      (set! total (+ total y))
      (list x y total))))
