; Procedures kept in a list and called through map's lambda: car takes
; the one argument given, the lambda of two does not.
(define (main)
  (let ((fs (list car (lambda (a b) a))))
    (map (lambda (f) (f '(1 2))) fs)))
