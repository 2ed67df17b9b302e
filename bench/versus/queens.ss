;; The number of placements of 8 queens, every one found by amb (Guile and
;; Chez). amb is made of call/cc: each choice pushes a thunk that resumes
;; the choice's continuation with the next value, and a failure runs the
;; latest one.
(define choices '())
(define (fail)
  (let ((retry (car choices)))
    (set! choices (cdr choices))
    (retry)))
(define (require c) (if (not c) (fail)))
(define (an-integer-between lo hi)
  (require (<= lo hi))
  (call/cc
   (lambda (k)
     (set! choices
           (cons (lambda () (k (an-integer-between (+ lo 1) hi))) choices))
     lo)))
(define (safe? col placed d)
  (or (null? placed)
      (and (not (= col (car placed)))
           (not (= (abs (- col (car placed))) d))
           (safe? col (cdr placed) (+ d 1)))))
(define (queens n)
  (let place ((row 1) (placed '()))
    (if (> row n)
        placed
        (let ((col (an-integer-between 1 n)))
          (require (safe? col placed 1))
          (place (+ row 1) (cons col placed))))))
;; Every value of (thunk), counted: after each one the search fails on,
;; until the first choice point, pushed here, ends it.
(define (count-all thunk)
  (let ((n 0))
    (call/cc
     (lambda (done)
       (set! choices (list (lambda () (done n))))
       (thunk)
       (set! n (+ n 1))
       (fail)))
    n))
(define (run) (count-all (lambda () (queens 8))))
;; Runs (run) as many times as the command line says and shows its last
;; value.
(define (repeat k) (let ((v (run))) (if (= k 1) v (repeat (- k 1)))))
(display (repeat (string->number (cadr (command-line)))))
(newline)
