;; Answers with the empty list, the true value and a procedure, written in
;; the Lisp's notation by every process.
(define (twice f x) (f (f x)))
(define (main)
  (let ((x (amb 1 2 3)))
    (list x (= x 2) '() (if (= x 3) twice car))))
