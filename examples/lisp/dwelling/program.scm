;; Baker, Cooper, Fletcher, Miller and Smith live on different floors of a
;; house of five floors. Baker does not live on the top floor, Cooper not
;; on the bottom one. Fletcher lives neither on the top nor on the bottom
;; floor. Miller lives higher than Cooper. Smith and Fletcher do not live
;; on adjacent floors, nor do Fletcher and Cooper. Who lives where?

(define (distinct? items)
  (or (null? items)
      (and (not (member (car items) (cdr items)))
           (distinct? (cdr items)))))

(define (floor) (amb 1 2 3 4 5))

(define (dwelling)
  (let* ((baker (floor))
         (_ (require (not (= baker 5))))
         (cooper (floor))
         (_ (require (not (= cooper 1))))
         (fletcher (floor))
         (_ (require (not (= fletcher 5))))
         (_ (require (not (= fletcher 1))))
         (_ (require (not (= (abs (- fletcher cooper)) 1))))
         (miller (floor))
         (_ (require (> miller cooper)))
         (smith (floor))
         (_ (require (not (= (abs (- smith fletcher)) 1)))))
    (require (distinct? (list baker cooper fletcher miller smith)))
    (list (list 'baker baker) (list 'cooper cooper) (list 'fletcher fletcher)
          (list 'miller miller) (list 'smith smith))))

(define (main) (dwelling))
