;; From the compiler's tests: all-of over a let of two choices, and amb k.
(define (f a b) (list a b))
(define (main)
  (list (all-of (let ((a (amb 1 2)) (b (amb 'x 'y))) (list a b)))
        (all-of (f (amb 1 2) (amb 3 4)))
        (let ((k (amb 1 2))) (require (= k 2)) (all-of (amb k 3)))))
