(define (main) (amb '() (list (amb 1 2) #t) car))
