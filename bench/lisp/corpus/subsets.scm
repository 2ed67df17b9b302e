;; Every subset of a list with a given sum, found by all-of.
(define (a-subset l)
  (if (null? l)
      '()
      (amb (cons (car l) (a-subset (cdr l))) (a-subset (cdr l)))))
(define (sum l) (fold-left + 0 l))
(define (main l target)
  (all-of (let ((s (a-subset l))) (require (= (sum s) target)) s)))
