;; Lookups in association lists and membership tests.
(define table '((a 1) (b 2) (c 3) (d 4) (e 5) (f 6) (g 7) (h 8)))
(define (lookup-all keys) (map (lambda (k) (let ((p (assoc k table))) (if p (cadr p) 0))) keys))
(define (main keys)
  (list (lookup-all keys)
        (length (filter (lambda (k) (member k '(a c e g))) keys))
        (member 'x keys)))
