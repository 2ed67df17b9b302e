;; A loop of n iterations written as a tail-recursive function: on the roomy
;; machine it runs in constant space.
(define (count-down n acc)
  (if (= n 0)
      acc
      (count-down (- n 1) (+ acc 1))))

;; The count is a times b: the machine reads numbers of 16 bits only.
(define (main a b) (count-down (* a b) 0))
