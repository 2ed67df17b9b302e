(define (main x) (let loop ((i 0)) (if (< i x) (begin (set! x (- x 1)) (loop (+ i 1))) (all-of (amb i (quote (a . 70000)) #t)))))
