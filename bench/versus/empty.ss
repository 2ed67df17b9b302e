;; Nothing: the start-up that the other programs' times are taken less (Guile and Chez).
(define (run) 0)
;; Runs (run) as many times as the command line says and shows its last
;; value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(display (repeat (string->number (cadr (command-line)))))
(newline)
