;; The first k prime numbers from the sieve of Eratosthenes on an infinite
;; stream: a stream is a pair of a value and a recipe for the rest.

(define (integers-from n) (cons-stream n (integers-from (+ n 1))))

(define (stream-filter keep? s)
  (if (keep? (stream-car s))
      (cons-stream (stream-car s) (stream-filter keep? (stream-cdr s)))
      (stream-filter keep? (stream-cdr s))))

(define (sieve s)
  (let ((p (stream-car s)))
    (cons-stream p (sieve (stream-filter
                           (lambda (n) (not (= (remainder n p) 0)))
                           (stream-cdr s))))))

(define (stream-take s k)
  (if (= k 0) '() (cons (stream-car s) (stream-take (stream-cdr s) (- k 1)))))

(define (main k) (stream-take (sieve (integers-from 2)) k))
