# Quick start: `make run` builds and starts the program, `make test` builds
# the sanitizer build and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test release-test bench fuzz fuzz-build fuzz-replay \
        fuzz-smoke pty-test format format-check install clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSECDR_TESTS=ON
	cmake --build build -j $(JOBS) --target secdr

run: build
	./build/secdr

# The debug build with address and undefined-behaviour sanitizers and
# warnings as errors, with every unit and end-to-end test.
test:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSECDR_SANITIZE=ON \
	  -DSECDR_WERROR=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The release build with warnings as errors and the end-to-end cases.
release-test:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSECDR_WERROR=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS) -R '^e2e/'

# The release build with the benchmarks: Google Benchmark's measurements,
# then host instructions per machine cycle under callgrind.
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSECDR_BENCH=ON \
	  -DSECDR_TESTS=OFF -DSECDR_WERROR=ON
	cmake --build build-bench -j $(JOBS)
	./build-bench/bench/secdr_bench
	bash bench/host_instructions.sh build-bench/secdr

# The fuzz targets (clang, libFuzzer, address and undefined-behaviour
# sanitizers). `make fuzz` runs each for FUZZ_SECONDS, growing a work corpus
# in build-fuzz/corpus/ from the committed seeds in fuzz/corpus/; a crasher
# is written to build-fuzz/artifacts/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = reader run roundtrip dialogue
FUZZ_FLAGS = -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict=fuzz/tokens.dict

fuzz-build:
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

# A short run of each target, for CI.
FUZZ_SMOKE_SECONDS ?= 20
fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS)

# The terminal tests alone, on the release build.
pty-test:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSECDR_WERROR=ON
	cmake --build build -j $(JOBS) --target secdr
	cd build && ctest --output-on-failure -R '^pty/'

install: build
	cmake --install build

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-bench build-fuzz
