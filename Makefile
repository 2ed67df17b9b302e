# Quick start: `make run` builds and starts the program, `make test` builds
# the sanitizer build and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test release-test bench fuzz format format-check install clean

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

install: build
	cmake --install build

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-bench build-fuzz
