;; The element chooser of the amb evaluator's textbook in a let* of choices,
;; each with its require; all-of collects the triples.
(define (an-element-of items)
  (require (not (null? items)))
  (amb (car items) (an-element-of (cdr items))))
(define (main)
  (all-of
   (let* ((a (an-element-of '(1 2 3 4 5 6)))
          (_ (require (odd? a)))
          (b (an-element-of '(1 2 3 4 5 6)))
          (_ (require (> b a)))
          (c (an-element-of '(1 2 3 4 5 6)))
          (_ (require (> c b))))
     (require (= (+ a b c) 12))
     (list a b c))))
