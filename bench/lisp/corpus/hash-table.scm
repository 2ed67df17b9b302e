;; A hash of each key by a multiplier and a modulus outside 16 bits, kept in
;; an association list of buckets.
(define (hash k) (remainder (* k 40503) 1000003))
(define (insert k table) (cons (list (hash k) k) table))
(define (build n table) (if (= n 0) table (build (- n 1) (insert n table))))
(define (lookup h table)
  (let ((hit (assoc h table))) (if hit (cadr hit) 'none)))
(define (main n)
  (let ((table (build n '())))
    (list (lookup (hash 7) table) (lookup 5 table) (length table))))
