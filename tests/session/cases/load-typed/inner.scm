(define z (twice 5))
z
