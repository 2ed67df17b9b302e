# The comparison of a case folder's goldens, shared by the case runners:
# `check GOLDEN ACTUAL WHAT` sets failed=1 and shows the difference (with
# line ends and control characters made visible) when they differ.
failed=0
check() {
  if [[ ! -f "$2" ]]; then
    echo "FAIL $3: not produced"
    failed=1
  elif ! cmp -s "$1" "$2"; then
    echo "FAIL $3 differs (expected vs actual):"
    diff <(cat -A "$1") <(cat -A "$2") | head -40
    failed=1
  fi
}
