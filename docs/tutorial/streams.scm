; An endless stream of numbers, and the first k of them that pass a test.
(define (from n)
  (cons-stream n (from (+ n 1))))

(define (take-if ok? k s)
  (cond ((= k 0) '())
        ((ok? (stream-car s))
         (cons (stream-car s) (take-if ok? (- k 1) (stream-cdr s))))
        (else (take-if ok? k (stream-cdr s)))))

(define (main k)
  (take-if (lambda (n) (= (remainder n 7) 3)) k (from 1)))
