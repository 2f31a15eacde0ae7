# SPDX-License-Identifier: GPL-2.0-or-later
# The two commands of README.md: `make run` and `make test`. Each installs what is missing first.
# build/        the program and every test, optimised, no sanitizers
# build-asan/   the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
# build-fuzz/   the libFuzzer targets, built with clang
# build-deb/    the Debian package (`make deb`): the program alone, optimised, with Debian's flags
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: all setup build build-asan build-fuzz run test test-plain test-asan test-fuzz deb bench fuzz soak clean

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
	@cmake --build build-fuzz -j $(JOBS) --target photo-properties-fuzz photo-properties-preview-fuzz photo-properties-container-fuzz \
	  photo-properties-heif-fuzz photo-properties-raw-fuzz

# Only the program and what it links: the tests and benchmarks are built by `make test`.
run: setup
	@$(CONFIGURE) -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS) --target photo-properties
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
	@cd build && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE 'fuzz' --timeout 1500

test-asan:
	@echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
	@cd build-asan && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE 'fuzz|soak|heavy|packaging' --timeout 1500

test-fuzz:
	@echo "== fuzzing, 130 seconds: five targets"
	@cd build-fuzz && ctest --output-on-failure --no-tests=error -L fuzz-short

# Debian's build flags (hardening, reproducible paths); stripped by CPack when packaged.
DEB_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb: setup
	@$(CONFIGURE) -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPP_TESTS=OFF \
	  -DCMAKE_C_FLAGS="$$($(DEB_BUILDFLAGS) CPPFLAGS) $$($(DEB_BUILDFLAGS) CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_BUILDFLAGS) CPPFLAGS) $$($(DEB_BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_BUILDFLAGS) LDFLAGS)" >/dev/null
	@cmake --build build-deb -j $(JOBS)
	@cd build-deb && cpack -G DEB

bench: setup
	@$(CONFIGURE) -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS) --target photo-properties-bench photo-properties-batch-bench
	@build-bench/bin/photo-properties-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	@build-bench/bin/photo-properties-batch-bench

fuzz: build-fuzz
	@cd build-fuzz && ctest --output-on-failure --no-tests=error -L fuzz-long

soak: build
	@cd build && ctest --output-on-failure --no-tests=error -L soak

clean:
	@rm -rf build build-asan build-fuzz build-bench build-deb
