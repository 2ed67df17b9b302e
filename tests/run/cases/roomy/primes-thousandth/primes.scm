;; The k-th prime number from the sieve of Eratosthenes on an infinite
;; stream: a stream is a pair of a value and a recipe for the rest. The
;; test of each sieve layer is made by a function of its own, so that it
;; keeps its prime alone and not the stream the prime was found in.

(define (integers-from n) (cons-stream n (integers-from (+ n 1))))

(define (stream-filter keep? s)
  (if (keep? (stream-car s))
      (cons-stream (stream-car s) (stream-filter keep? (stream-cdr s)))
      (stream-filter keep? (stream-cdr s))))

(define (not-divisible-by p) (lambda (n) (not (= (remainder n p) 0))))

(define (sieve s)
  (cons-stream (stream-car s)
               (sieve (stream-filter (not-divisible-by (stream-car s))
                                     (stream-cdr s)))))

(define (stream-ref s k)
  (if (= k 0) (stream-car s) (stream-ref (stream-cdr s) (- k 1))))

(define (main k) (stream-ref (sieve (integers-from 2)) (- k 1)))
