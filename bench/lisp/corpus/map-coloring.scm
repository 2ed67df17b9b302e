;; Colours of five neighbouring regions, none the same as a neighbour's.
(define (colour) (amb 'red 'green 'blue))
(define (differ a b) (require (not (eq? a b))))
(define (main)
  (let* ((a (colour)) (b (colour)) (_ (differ a b))
         (c (colour)) (_ (differ a c)) (_ (differ b c))
         (d (colour)) (_ (differ c d)) (_ (differ b d))
         (e (colour)) (_ (differ d e)) (_ (differ a e)))
    (list a b c d e)))
