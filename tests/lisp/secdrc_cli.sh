#!/usr/bin/env bash
# secdrc's command line: options, exit statuses, messages, and that a
# failed compile leaves an earlier code file as it was.
set -u
secdrc=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
check() {  # description, expected status, actual status
  if [[ "$2" != "$3" ]]; then
    echo "FAIL: $1: status $3, expected $2"
    failed=1
  fi
}
same() {  # description, expected text, actual text
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL: %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    failed=1
  fi
}

echo '(define (main x) (* x x))' >good.scm
printf '(define (main x)\n  (* x y))\n' >bad.scm

"$secdrc" --help >out 2>err; check "--help" 0 $?
grep -q '^Usage: secdrc \[-o CODE\] \[--map\[=FILE\]\] SOURCE' out || { echo "FAIL: --help text"; failed=1; }
"$secdrc" --version >out 2>err; check "--version" 0 $?
grep -qE '^secdrc [0-9]+\.[0-9]+\.[0-9]+$' out || { echo "FAIL: --version text"; failed=1; }

"$secdrc" --frobnicate good.scm >out 2>err; check "unknown option" 2 $?
same "unknown option message" "secdrc: unknown option '--frobnicate'
Try 'secdrc --help'." "$(cat err)"
"$secdrc" --help=1 >out 2>err; check "--help with a value" 2 $?
same "--help with a value" "secdrc: option '--help' takes no value
Try 'secdrc --help'." "$(cat err)"
"$secdrc" '' >out 2>err; check "an empty source name" 2 $?
same "an empty source name" "secdrc: '': No such file or directory" "$(cat err)"
"$secdrc" -o >out 2>err; check "-o without a value" 2 $?
same "-o without a value" "secdrc: option '-o' needs a value
Try 'secdrc --help'." "$(cat err)"
"$secdrc" >out 2>err; check "no source" 2 $?
"$secdrc" good.scm bad.scm >out 2>err; check "two sources" 2 $?
"$secdrc" missing.scm >out 2>err; check "missing source" 2 $?
same "missing source" "secdrc: missing.scm: No such file or directory" "$(cat err)"
"$secdrc" . >out 2>err; check "a folder as source" 2 $?

"$secdrc" good.scm >out 2>err; check "to standard output" 0 $?
head -c 5 out | grep -q '^(\$ldf' || { echo "FAIL: code on stdout"; failed=1; }
[[ -s err ]] && { echo "FAIL: stderr not empty"; failed=1; }

"$secdrc" -o prog.code good.scm >out 2>err; check "-o" 0 $?
[[ -s out ]] && { echo "FAIL: -o also wrote stdout"; failed=1; }
cmp -s prog.code <("$secdrc" good.scm) || { echo "FAIL: -o content"; failed=1; }
cp prog.code before
"$secdrc" -o prog.code bad.scm >out 2>err; check "compile error" 1 $?
same "compile error line" "bad.scm:2:8: error: unbound variable: y" "$(cat err)"
cmp -s prog.code before || { echo "FAIL: a failed compile changed the file"; failed=1; }
# The map of source places: beside the code, or where --map=FILE says;
# none for a failed compile, and --map alone needs -o.
"$secdrc" -o mapped.code --map good.scm >out 2>err; check "--map" 0 $?
head -n 1 mapped.code.map | grep -qx 'secdr-map 1' || { echo "FAIL: CODE.map"; failed=1; }
"$secdrc" --map=places good.scm >out 2>err; check "--map=FILE to stdout" 0 $?
cmp -s out mapped.code || { echo "FAIL: code with --map=FILE"; failed=1; }
cmp -s places mapped.code.map || { echo "FAIL: --map=FILE content"; failed=1; }
"$secdrc" --map good.scm >out 2>err; check "--map without -o" 2 $?
same "--map without -o" "secdrc: --map without a file name needs -o CODE
Try 'secdrc --help'." "$(cat err)"
"$secdrc" --map= -o x.code good.scm >out 2>err; check "--map=" 2 $?
"$secdrc" -o bad.code --map bad.scm >out 2>err; check "--map, compile error" 1 $?
[[ -e bad.code.map ]] && { echo "FAIL: a failed compile made a map"; failed=1; }
"$secdrc" --output=new.code bad.scm >out 2>err; check "compile error, new file" 1 $?
[[ -e new.code ]] && { echo "FAIL: a failed compile made a file"; failed=1; }
ls -A | grep -q '^\.prog' && { echo "FAIL: a temporary file was left"; failed=1; }
# "-" is standard input; a compile error names it <stdin>.
"$secdrc" - <good.scm >out 2>err; check "source on standard input" 0 $?
cmp -s out <("$secdrc" good.scm) || { echo "FAIL: code of standard input"; failed=1; }
"$secdrc" - <bad.scm >out 2>err; check "compile error on standard input" 1 $?
same "compile error on standard input" "<stdin>:2:8: error: unbound variable: y" "$(cat err)"
"$secdrc" -h >out 2>err; check "-h" 0 $?
cmp -s out <("$secdrc" --help) || { echo "FAIL: -h is not --help"; failed=1; }
"$secdrc" -V >out 2>err; check "-V" 0 $?
cmp -s out <("$secdrc" --version) || { echo "FAIL: -V is not --version"; failed=1; }
# A token of a million digits is shown by its first 40 and "...".
digits=$(printf '1234567890%.0s' $(seq 100000))
printf '(define (main) %s)\n' "$digits" >long.scm
"$secdrc" long.scm >out 2>err; check "a literal of a million digits" 1 $?
same "a literal of a million digits" "long.scm:1:16: error: integer \
1234567890123456789012345678901234567890... is outside -2147483648..2147483647" \
  "$(cat err)"

# -a: the code builds the argument list itself, before the program's; an
# argument list the Lisp cannot read is a compile error that names -a, and
# no code is written.
"$secdrc" -a '(40000)' -o args.code good.scm >out 2>err; check "-a" 0 $?
head -c 9 args.code | grep -qxF '($ldc nil' || { echo "FAIL: -a code"; failed=1; }
"$secdrc" --args='(40000)' good.scm >out 2>err; check "--args" 0 $?
cmp -s out args.code || { echo "FAIL: --args is not -a"; failed=1; }
cmp -s out <("$secdrc" good.scm) && { echo "FAIL: -a changed nothing"; failed=1; }
"$secdrc" -a '(2147483648)' -o args.code good.scm >out 2>err
check "-a out of range" 1 $?
same "-a out of range" "-a:1:2: error: integer 2147483648 is outside \
-2147483648..2147483647" "$(cat err)"
head -c 9 args.code | grep -qxF '($ldc nil' || { echo "FAIL: a failed -a changed the code"; failed=1; }
"$secdrc" good.scm -a >out 2>err; check "-a without a value" 2 $?
same "-a without a value" "secdrc: option '-a' needs a value
Try 'secdrc --help'." "$(cat err)"

"$secdrc" -o no/such/folder/x.code good.scm >out 2>err; check "unwritable" 2 $?
"$secdrc" good.scm >/dev/full 2>err; check "full standard output" 2 $?

# Code of 180 KB over `ulimit -f 100`: a failed write like any other (no end
# by SIGXFSZ), the temporary file removed and the old code file kept; code
# to standard output, a file under the same limit, fails the same way.
printf '(define (main) (quote (%s)))\n' \
  "$(yes abcdefgh | head -n 20000 | tr '\n' ' ')" >big.scm
echo old >big.code
(ulimit -f 100; exec "$secdrc" -o big.code big.scm) >out 2>err
check "-o over the file size limit" 2 $?
same "-o over the file size limit" "secdrc: big.code: File too large" "$(cat err)"
same "the code file after the limit" "old" "$(cat big.code)"
left=$(ls -A | grep '^big\.code\.')
[[ -n "$left" ]] && { echo "FAIL: temporary file left: $left"; failed=1; }
(ulimit -f 100; exec "$secdrc" big.scm) >big.out 2>err
check "standard output over the file size limit" 2 $?
same "standard output over the file size limit" \
  "secdrc: standard output: File too large" "$(cat err)"
exit $failed
