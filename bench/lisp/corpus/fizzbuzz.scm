;; Symbols for multiples of three and five.
(define (word n)
  (cond ((= (remainder n 15) 0) 'fizzbuzz)
        ((= (remainder n 3) 0) 'fizz)
        ((= (remainder n 5) 0) 'buzz)
        (else n)))
(define (upto i n) (if (> i n) '() (cons (word i) (upto (+ i 1) n))))
(define (main n) (upto 1 n))
