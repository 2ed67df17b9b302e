;; Sorting a list of numbers by splitting it in two, sorting each half and
;; merging the sorted halves.

(define (split items)
  (if (or (null? items) (null? (cdr items)))
      (list items '())
      (let ((rest (split (cddr items))))
        (list (cons (car items) (car rest))
              (cons (cadr items) (cadr rest))))))

(define (merge a b)
  (cond ((null? a) b)
        ((null? b) a)
        ((< (car b) (car a)) (cons (car b) (merge a (cdr b))))
        (else (cons (car a) (merge (cdr a) b)))))

(define (sort items)
  (if (or (null? items) (null? (cdr items)))
      items
      (let ((halves (split items)))
        (merge (sort (car halves)) (sort (cadr halves))))))

(define (main items) (sort items))
