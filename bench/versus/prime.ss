;; The 1000th prime, by trial division (Guile and Chez).
(define (prime? n)
  (let try ((d 2))
    (cond ((> (* d d) n) #t)
          ((= (remainder n d) 0) #f)
          (else (try (+ d 1))))))
(define (nth-prime k)
  (let next ((n 2) (found 0))
    (if (prime? n)
        (if (= (+ found 1) k) n (next (+ n 1) (+ found 1)))
        (next (+ n 1) found))))
(define (run) (nth-prime 1000))
;; Runs (run) as many times as the command line says and shows its last
;; value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(display (repeat (string->number (cadr (command-line)))))
(newline)
