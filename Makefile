# The two commands of README.md: `make run` and `make test`. Each installs what is missing first.
# build/        the program and every test, optimised, no sanitizers
# build-asan/   the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
# build-fuzz/   the libFuzzer targets, built with clang
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: all setup build build-asan build-fuzz run test test-plain test-asan test-fuzz bench fuzz soak clean

all: build

setup:
	@tools/install-packages

build: setup
	@$(CONFIGURE) -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: setup
	@$(CONFIGURE) -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPP_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

build-fuzz: setup
	@CC=clang CXX=clang++ $(CONFIGURE) -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPP_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target photo-properties-fuzz photo-properties-preview-fuzz

run: build
	@build/bin/photo-properties

# Every suite runs; the exit code is non-zero when any of them failed.
test: build build-asan build-fuzz
	@status=0; \
	$(MAKE) --no-print-directory test-plain || status=1; \
	$(MAKE) --no-print-directory test-asan || status=1; \
	$(MAKE) --no-print-directory test-fuzz || status=1; \
	exit $$status

test-plain:
	@echo "== tests (optimised build)"
	@cd build && ctest --output-on-failure -j $(JOBS) -LE 'fuzz|soak' --timeout 1500

test-asan:
	@echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
	@cd build-asan && ctest --output-on-failure -j $(JOBS) -LE 'fuzz|soak|heavy' --timeout 1500

test-fuzz:
	@echo "== fuzzing, 60 seconds"
	@cd build-fuzz && ctest --output-on-failure --no-tests=error -L fuzz-short

bench: setup
	@$(CONFIGURE) -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS) --target photo-properties-bench
	@build-bench/bin/photo-properties-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

fuzz: build-fuzz
	@cd build-fuzz && ctest --output-on-failure --no-tests=error -L fuzz-long

soak: build
	@cd build && ctest --output-on-failure -L soak

clean:
	@rm -rf build build-asan build-fuzz build-bench
