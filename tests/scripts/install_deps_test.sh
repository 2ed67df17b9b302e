#!/usr/bin/env bash
# scripts/install-deps with stand-ins for dpkg-query, id and apt-get on the
# PATH: what it installs, when it stops, and the one line it writes when a
# target goes without a package it can do without.
set -u
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query: the packages named in $INSTALLED are installed.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
p=${!#}
[[ " $INSTALLED " == *" $p "* ]] && printf 'install ok installed'
exit 0
STUB
# id -u: $UID_IS.
printf '#!/usr/bin/env bash\necho "$UID_IS"\n' >"$work/bin/id"
# apt-get: logs its call; "install" fails for the packages in $BROKEN.
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$LOG"
if [[ $1 == install ]]; then
  for p in "$@"; do [[ " $BROKEN " == *" $p "* ]] && exit 100; done
fi
exit 0
STUB
chmod +x "$work/bin/"*
# The system's tools that the script runs, and no other: whether node and
# npm are on PATH is up to each case ($WITH_NODE puts stand-ins there).
mkdir "$work/system" "$work/node"
for tool in bash grep; do ln -s "$(command -v "$tool")" "$work/system/$tool"; done
for tool in node npm; do
  printf '#!/usr/bin/env bash\nexit 0\n' >"$work/node/$tool"
  chmod +x "$work/node/$tool"
done
export LOG="$work/log"
failed=0
# name, uid, installed, broken, targets, expected status, expected stderr
# (one line, or "" for none), expected apt-get calls (joined with ;)
run() {
  local name=$1 uid=$2 installed=$3 broken=$4 targets=$5 status=$6
  local stderr=$7 calls=$8
  rm -f "$LOG"
  # shellcheck disable=SC2086
  local path="$work/bin:$work/system"
  [[ ${WITH_NODE:-yes} == yes ]] && path="$path:$work/node"
  PATH=$path UID_IS=$uid INSTALLED=$installed BROKEN=$broken \
    "$script" $targets >/dev/null 2>"$work/err"
  local got=$?
  local got_calls
  got_calls=$( [[ -f $LOG ]] && paste -sd ';' "$LOG")
  local got_err
  got_err=$(grep -v '^apt-get' "$work/err" | grep 'install-deps' || true)
  # An expected stderr ending in '*' is a pattern.
  local err_ok=0
  if [[ $stderr == *'*' ]]; then
    # shellcheck disable=SC2053
    [[ $got_err == $stderr ]] && err_ok=1
  else
    [[ $got_err == "$stderr" ]] && err_ok=1
  fi
  if [[ $got != "$status" || $err_ok == 0 || $got_calls != "$calls" ]]; then
    printf 'FAIL %s: status %s (want %s)\n  stderr %q\n  want   %q\n  calls  %q\n  want   %q\n' \
      "$name" "$got" "$status" "$got_err" "$stderr" "$got_calls" "$calls"
    failed=1
  fi
}
base="cmake g++ make"
viewer="esbuild node-d3-hierarchy"
run "run, all there" 0 "$base libedit-dev $viewer" "" run 0 "" ""
run "run as root installs libedit-dev" 0 "$base $viewer" "" run 0 \
  "install-deps: installing libedit-dev" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends libedit-dev"
run "run as root, the install fails" 0 "$base $viewer" "libedit-dev" run 0 \
  "install-deps: installing libedit-dev
install-deps: libedit-dev could not be installed, so the build is without line editing at the prompts" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends libedit-dev"
run "run, not root" 1000 "$base $viewer" "" run 0 \
  "install-deps: libedit-dev is not installed, so the build is without line editing at the prompts (as root: apt-get install libedit-dev)" ""
# The viewer's build takes Node.js, esbuild and d3-hierarchy from Debian;
# the package nodejs is wanted only where no node is on PATH.
run "run as root installs the viewer's packages" 0 "$base libedit-dev" "" run 0 \
  "install-deps: installing esbuild node-d3-hierarchy" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends esbuild;apt-get install -y -q --no-install-recommends node-d3-hierarchy"
WITH_NODE=no run "run as root without Node.js installs nodejs" 0 "$base libedit-dev" "" run 0 \
  "install-deps: installing nodejs esbuild node-d3-hierarchy" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends nodejs;apt-get install -y -q --no-install-recommends esbuild;apt-get install -y -q --no-install-recommends node-d3-hierarchy"
run "run as root, no archive: the build goes without the viewer" 0 "$base libedit-dev node-d3-hierarchy" "esbuild" run 0 \
  "install-deps: installing esbuild
install-deps: esbuild could not be installed, so the build is without the viewer of --view" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends esbuild"
run "test, not root, missing" 1000 "$base" "" test 1 \
  "install-deps: 'test' needs these Debian packages, which are not installed: libgtest-dev libedit-dev python3 tmux esbuild node-d3-hierarchy
install-deps: install them as root with:" ""
WITH_NODE=no run "test, not root, without Node.js" 1000 "$base" "" test 1 \
  "install-deps: 'test' needs these Debian packages, which are not installed: libgtest-dev libedit-dev python3 tmux nodejs esbuild node-d3-hierarchy npm
install-deps: install them as root with:" ""
run "mpi-build installs MPI without the tests' packages" 0 "$base" "" mpi-build 0 \
  "install-deps: installing libopenmpi-dev openmpi-bin" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends libopenmpi-dev openmpi-bin"
# Chromium runs the browser test, whose driver comes from npm: make test
# asks for it apart, once the driver is there.
test_packages="$base libgtest-dev libedit-dev python3 tmux $viewer"
run "test as root, all there but chromium" 0 "$test_packages" "" test 0 "" ""
run "browser installs chromium" 0 "$test_packages" "" browser 0 \
  "install-deps: installing chromium chromium-driver" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends chromium chromium-driver"
WITH_NODE=no run "pty-test needs no Node.js" 0 "$test_packages" "" pty-test 0 "" ""
# The playground's page is built with emscripten and bundled as the viewer
# is, from Debian's packages; Node.js and npm only where they are not on
# PATH.
run "playground as root installs emscripten" 0 "$base" "" playground 0 \
  "install-deps: installing emscripten node-acorn $viewer" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends emscripten node-acorn $viewer"
run "playground-test adds chromium" 0 "$base emscripten node-acorn $viewer" "" \
  playground-test 0 "install-deps: installing chromium" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends chromium"
WITH_NODE=no run "playground without Node.js" 0 "$base emscripten node-acorn $viewer" "" \
  playground 0 "install-deps: installing nodejs npm" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends nodejs npm"
run "playground, not root, missing" 1000 "$base" "" playground 1 \
  "install-deps: 'playground' needs these Debian packages, which are not installed: emscripten node-acorn $viewer
install-deps: install them as root with:" ""
run "build needs nothing more" 1000 "$base" "" build 0 "" ""
# bench runs the side-by-side figures against Guile and Chez Scheme.
run "bench as root installs Guile and Chez" 0 "$base libbenchmark-dev valgrind time" "" bench 0 \
  "install-deps: installing guile-3.0 chezscheme" \
  "apt-get update -q;apt-get install -y -q --no-install-recommends guile-3.0 chezscheme"
run "bench, not root, missing" 1000 "$base" "" bench 1 \
  "install-deps: 'bench' needs these Debian packages, which are not installed: libbenchmark-dev valgrind time guile-3.0 chezscheme
install-deps: install them as root with:" ""
run "an unknown target" 0 "$base" "" bogus 2 \
  "usage: scripts/install-deps TARGET... (one of: *" ""
exit $failed
