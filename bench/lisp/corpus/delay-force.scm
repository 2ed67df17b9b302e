;; Explicit delays, forced once or many times.
(define (make-lazy n) (delay (* n n)))
(define (force-all l) (if (null? l) 0 (+ (force (car l)) (force-all (cdr l)))))
(define (lazies n) (if (= n 0) '() (cons (make-lazy n) (lazies (- n 1)))))
(define (main n)
  (let ((l (lazies n)))
    (list (force-all l) (force-all l) (force (delay (force (delay 7)))))))
