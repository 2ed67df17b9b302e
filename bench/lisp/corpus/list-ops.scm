;; append, reverse, list-ref, list-tail and length on one list.
(define (main n)
  (let* ((a (iota n)) (b (reverse a)) (c (append a b a)))
    (list (length c) (list-ref c (+ n 3)) (car (list-tail c (* 2 n)))
          (reverse (list-tail b (- n 5))) (append a))))
