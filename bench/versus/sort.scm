;; Insertion sort of 2,000 pseudo-random numbers below 65,537.
(define (randoms n x)
  (if (= n 0) '() (cons x (randoms (- n 1) (remainder (+ (* x 75) 74) 65537)))))
(define (insert x l)
  (if (or (null? l) (<= x (car l)))
      (cons x l)
      (cons (car l) (insert x (cdr l)))))
(define (sort l) (if (null? l) '() (insert (car l) (sort (cdr l)))))
(define (run)
  (let ((s (sort (randoms 2000 1))))
    (list (car s) (list-ref s 1000) (length s))))
;; (main k) runs (run) k times and gives its last value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(define (main k) (repeat k))
