;; Three digits in increasing order whose sum is 15 and product 80: a let*
;; of choices, each followed by its require.
(define (digit) (amb 1 2 3 4 5 6 7 8 9))
(define (main)
  (let* ((a (digit))
         (_ (require (< a 7)))
         (b (digit))
         (_ (require (< a b)))
         (c (digit))
         (_ (require (< b c)))
         (_ (require (= (+ a b c) 15))))
    (require (= (* a b c) 80))
    (list a b c)))
