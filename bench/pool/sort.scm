;; Insertion sort of n numbers in a scrambled order: each insertion copies
;; the sorted list up to the new number's place, so the live set is the
;; sorted list and the copy under way.
(define (insert x l)
  (if (null? l) (list x)
      (if (<= x (car l)) (cons x l) (cons (car l) (insert x (cdr l))))))
(define (sort l) (if (null? l) '() (insert (car l) (sort (cdr l)))))
(define (scrambled k n) (if (= k n) '() (cons (remainder (* k 7919) n) (scrambled (+ k 1) n))))
(define (main n) (let ((s (sort (scrambled 0 n)))) (list (car s) (length s))))
