;; A counter that backtracking does not put back.
(define counter 0)
(define (main)
  (let ((x (amb 1 2 3 4)))
    (permanent-set! counter (+ counter 1))
    (list x counter)))
