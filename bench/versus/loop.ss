;; A tail loop of ten million steps (Guile and Chez).
(define (loop i acc) (if (= i 0) acc (loop (- i 1) (+ acc 1))))
(define (run) (loop 10000000 0))
;; Runs (run) as many times as the command line says and shows its last
;; value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(display (repeat (string->number (cadr (command-line)))))
(newline)
