# Quick start: `make run` builds and starts the program, `make test` builds
# the sanitizer build and runs every test. `make` (`make build`) builds every
# program and needs nothing beyond the compiler, CMake and make. `make run`,
# `make test`, `make release-test`, `make pty-test`, `make bench`, the fuzz
# targets and the format targets first run scripts/install-deps, which
# installs the Debian packages they need (as root) or names them; `make run`
# also installs libedit-dev for line editing at the prompts, and when it
# cannot (not root, no archive) says so in one line and builds without.
# `make install`, `make uninstall`, `make clean` and `make release-configure`
# check nothing.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEPS = scripts/install-deps

.PHONY: all build run test release-test bench fuzz fuzz-build fuzz-replay \
        fuzz-smoke pty-test release-configure format format-check install \
        uninstall clean mpi mpi-test wasm wasm-test playground playground-test \
        viewer-test-tools

all: build

# The release build of every program, without the tests (no GoogleTest).
# Line editing at the prompts comes with it when libedit-dev is installed.
build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSECDR_TESTS=OFF
	cmake --build build -j $(JOBS)

# libedit-dev first, as root, so that the prompts have line editing.
run:
	$(DEPS) run
	$(MAKE) build
	./build/secdr

# The debug build with address and undefined-behaviour sanitizers and
# warnings as errors, with every unit and end-to-end test. The viewer is
# built from Debian's packages; its tests' tools come from npm (the lock
# file), and chromium, for the browser test, is installed once they are
# there: where the registry cannot be reached, those tests are skipped and
# chromium is not installed (one line says so).
test:
	$(DEPS) test
	$(MAKE) viewer-test-tools
	if [ -f $(VIEWER_NPM) ]; then $(DEPS) browser; fi
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSECDR_SANITIZE=ON \
	  -DSECDR_WERROR=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The release build with the tests and warnings as errors, in a folder of
# its own so that build/ stays free of GoogleTest.
release-configure:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DSECDR_WERROR=ON
	cmake --build build-release -j $(JOBS)

# The end-to-end cases (those of secdr-run and the sessions of secdr-lisp
# too) on the release build.
release-test:
	$(DEPS) release-test
	$(MAKE) release-configure
	cd build-release && ctest --output-on-failure -j $(JOBS) -R '^(e2e|run|session)/'

# secdr-run-mpi alone, the search over MPI (linked dynamically, as MPI
# needs), in a release build of its own: build-mpi/secdr-run-mpi.
mpi:
	$(DEPS) mpi-build
	cmake -S . -B build-mpi -DCMAKE_BUILD_TYPE=Release -DSECDR_MPI=ON \
	  -DSECDR_TESTS=OFF
	cmake --build build-mpi -j $(JOBS) --target secdr-run-mpi
	@echo "secdr-run-mpi: build-mpi/secdr-run-mpi (mpirun -np N build-mpi/secdr-run-mpi --mpi ...)"

# The same with the tests of the parallel search: --jobs and mpirun
# against one process.
mpi-test:
	$(DEPS) mpi
	cmake -S . -B build-mpi -DCMAKE_BUILD_TYPE=Release -DSECDR_WERROR=ON \
	  -DSECDR_MPI=ON -DSECDR_TESTS=ON
	cmake --build build-mpi -j $(JOBS)
	cd build-mpi && ctest --output-on-failure -j $(JOBS) -R '^(search|run/search)/'

# The WebAssembly build of every program (build-wasm/secdr.js and the
# others, which Node.js runs), from the same sources with Debian's
# emscripten; its tools find the acorn module of Debian's node-acorn.
WASM_ENV = NODE_PATH=/usr/share/nodejs
wasm:
	$(DEPS) wasm
	$(WASM_ENV) emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release \
	  -DSECDR_WERROR=ON -DSECDR_TESTS=OFF -DSECDR_VIEWER=OFF
	$(WASM_ENV) cmake --build build-wasm -j $(JOBS)

# The WebAssembly programs against the native ones, byte for byte.
wasm-test: wasm build
	bash tests/wasm/differential.sh build build-wasm

# The playground page, build/playground.html: the machine built to
# WebAssembly (the module secdr-playground of build-wasm), the editor and
# the viewer of --view bundled from viewer/, in one file that opens from
# disk with no server and no network.
playground:
	$(DEPS) playground
	$(WASM_ENV) emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release \
	  -DSECDR_WERROR=ON -DSECDR_TESTS=OFF -DSECDR_VIEWER=OFF
	$(WASM_ENV) cmake --build build-wasm -j $(JOBS) --target secdr-playground
	$(MAKE) $(VIEWER_NPM)
	mkdir -p build
	node viewer/playground/build.mjs \
	  build-wasm/src/playground/secdr-playground.js build/playground.html examples
	@echo "playground: build/playground.html (open it in a browser)"

# The playground's module under Node.js on malformed inputs, and the page
# in headless chromium against the native secdr-run; skipped,
# with one line that says why, where emscripten, Node.js or chromium is not
# there (as root, scripts/install-deps playground-test installs them).
playground-test:
	@missing=; for t in emcc node npm chromium; do \
	  command -v $$t >/dev/null 2>&1 || missing="$$missing $$t"; done; \
	if [ -n "$$missing" ]; then \
	  echo "playground-test: skipped: not on PATH:$$missing"; exit 0; fi; \
	$(MAKE) playground build && \
	node viewer/tests/playground_module_test.mjs \
	  build-wasm/src/playground/secdr-playground.js && \
	node viewer/tests/playground_test.mjs build/playground.html \
	  build/secdr-run build/playground-test $(PLAYGROUND_SHOT)

# The terminal tests alone, on the release build.
pty-test:
	$(DEPS) pty-test
	$(MAKE) release-configure
	cd build-release && ctest --output-on-failure -R '^pty/'

# The release build with the benchmarks: Google Benchmark's measurements,
# host instructions per machine cycle under callgrind, then the Lisp side
# by side with Guile and Chez Scheme (bench/versus.sh).
bench:
	$(DEPS) bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSECDR_BENCH=ON \
	  -DSECDR_TESTS=OFF -DSECDR_WERROR=ON
	cmake --build build-bench -j $(JOBS)
	./build-bench/bench/secdr_bench
	bash bench/host_instructions.sh build-bench/secdr
	bash bench/versus.sh build-bench

# The fuzz targets (clang, libFuzzer, address and undefined-behaviour
# sanitizers). `make fuzz` runs each target of FUZZ_TARGETS for FUZZ_SECONDS
# with a fresh seed each time, growing a work corpus in build-fuzz/corpus/
# from the committed seeds in fuzz/corpus/; a crasher is written to
# build-fuzz/artifacts/. A new target fuzz/NAME_fuzz.cpp with seeds in
# fuzz/corpus/NAME/ joins with `FUZZ_TARGETS += NAME` below (and a count
# of inputs in FUZZ_SMOKE_RUNS).
FUZZ_SECONDS ?= 300
FUZZ_TARGETS = reader run roundtrip compile dialogue map session frames \
  arguments
# An input that runs past FUZZ_TIMEOUT seconds is a finding; the session's
# inputs of many items take seconds each under the sanitizers on a busy
# machine, so the bound is well above them.
FUZZ_TIMEOUT ?= 60
FUZZ_FLAGS = -timeout=$(FUZZ_TIMEOUT) -rss_limit_mb=2048 -print_final_stats=1 \
  -dict=fuzz/tokens.dict

fuzz-build:
	$(DEPS) fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSECDR_FUZZ=ON -DSECDR_SANITIZE=ON \
	  -DSECDR_TESTS=OFF -DSECDR_WERROR=ON
	cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	mkdir -p build-fuzz/artifacts
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t && \
	  ./build-fuzz/fuzz/fuzz_$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=build-fuzz/artifacts/$$t- \
	    build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# Runs every committed corpus input once through each libFuzzer target.
fuzz-replay: fuzz-build
	for t in $(FUZZ_TARGETS); do \
	  ./build-fuzz/fuzz/fuzz_$$t $(FUZZ_FLAGS) -runs=0 fuzz/corpus/$$t || exit 1; \
	done

# A short run of each target, for CI, that is the same on every run: a
# fixed seed, a fixed number of inputs per target (TARGET:RUNS), the
# committed corpus replayed in name order into an empty work corpus, no
# reload of it on a timer, and the address space not randomised (the
# comparisons libFuzzer learns from would hold other addresses), so it
# fails only for what the code does. Fresh seeds and new findings are the
# work of `make fuzz`.
FUZZ_SMOKE_SEED ?= 1
FUZZ_SMOKE_RUNS ?= reader:150000 run:20000 roundtrip:100000 compile:6000 \
  dialogue:30000 map:1000000 session:300 frames:300000 arguments:3000
fuzz-smoke: fuzz-build
	rm -rf build-fuzz/smoke && mkdir -p build-fuzz/smoke/artifacts
	fixed=$$(setarch $$(uname -m) -R true 2>/dev/null && \
	  echo "setarch $$(uname -m) -R"); \
	for tr in $(FUZZ_SMOKE_RUNS); do \
	  t=$${tr%%:*}; n=$${tr##*:}; \
	  mkdir -p build-fuzz/smoke/corpus/$$t && \
	  find fuzz/corpus/$$t -type f | LC_ALL=C sort | paste -sd, - \
	    > build-fuzz/smoke/$$t.seeds && \
	  $$fixed ./build-fuzz/fuzz/fuzz_$$t $(FUZZ_FLAGS) -seed=$(FUZZ_SMOKE_SEED) \
	    -runs=$$n -reload=0 -seed_inputs=@build-fuzz/smoke/$$t.seeds \
	    -artifact_prefix=build-fuzz/smoke/artifacts/$$t- \
	    build-fuzz/smoke/corpus/$$t || exit 1; \
	done

# Installs the programs, man pages, documents and examples under
# PREFIX (default /usr/local); `make uninstall` removes what the last
# install wrote, as listed in build/install_manifest.txt.
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

uninstall:
	cmake --build build --target uninstall

# C++ with clang-format; the viewer's TypeScript and scripts with prettier
# (viewer/.prettierrc.json), installed from viewer/package-lock.json by
# `npm ci` when the lock file is newer than what is installed.
VIEWER_NPM = viewer/node_modules/.package-lock.json
$(VIEWER_NPM): viewer/package.json viewer/package-lock.json
	cd viewer && npm ci --no-audit --no-fund --loglevel=error $(NPM_FLAGS)

# The viewer's tests' tools, as viewer-npm, but a registry that cannot be
# reached only skips the tests that need them.
viewer-test-tools:
	@$(MAKE) --no-print-directory $(VIEWER_NPM) NPM_FLAGS="--fetch-retries=1 --fetch-timeout=30000" || \
	  echo "make test: npm ci in viewer/ failed, so the viewer's tests that need its npm packages (typescript, ajv, playwright-core) are skipped and chromium is not installed"

format:
	$(DEPS) format
	$(MAKE) $(VIEWER_NPM)
	clang-format -i $$(git ls-files '*.cpp' '*.h')
	cd viewer && npm run --silent format

format-check:
	$(DEPS) format
	$(MAKE) $(VIEWER_NPM)
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')
	cd viewer && npm run --silent format-check

clean:
	rm -rf build build-asan build-release build-bench build-fuzz
