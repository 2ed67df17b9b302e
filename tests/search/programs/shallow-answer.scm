;; An answer after one choice beside answers after three: each comes once.
(define (main)
  (let ((x (amb 0 1 2)))
    (if (= x 0)
        'zero
        (list x (amb 'a 'b (amb 'c 'd))))))
