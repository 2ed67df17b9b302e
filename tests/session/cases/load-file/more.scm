(begin) ; gathers nothing
(begin (define (cube x) (* x (square x)))
       (define nine (cube 3)))
