; Counts down from n; calling itself is the last thing countdown does.
(define (countdown n)
  (if (= n 0)
      'done
      (countdown (- n 1))))

(define (main n) (countdown n))
