# SPDX-License-Identifier: GPL-2.0-or-later
# The two commands of README.md: `make run` and `make test`. Each installs what is missing first.
# build/        the program and every test, optimised, no sanitizers
# build-asan/   the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
# build-fuzz/   the libFuzzer targets, built with clang
# build-release/ every target in Release (-O3), only built: the optimiser's warnings
# build-deb/    the Debian package (`make deb`): the program alone, optimised, with Debian's flags
# Every build here but the package's treats warnings as errors (PP_WERROR): a packager's other
# compiler or flags may warn where ours do not, and that must not stop the package.
JOBS ?= $(shell nproc)
GENERATE = cmake -S . -G Ninja -Wno-dev
CONFIGURE = $(GENERATE) -DPP_WERROR=ON
CONFIGURE_RELEASE = $(CONFIGURE) -B build-release -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup build build-asan build-fuzz build-release run test test-plain test-asan test-fuzz deb bench fuzz soak clean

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

build-release: setup
	@$(CONFIGURE_RELEASE) >/dev/null
	@cmake --build build-release -j $(JOBS)

# Only the program and what it links: the tests and benchmarks are built by `make test`.
run: setup
	@$(CONFIGURE) -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS) --target photo-properties
	@build/bin/photo-properties

# Every suite runs; the exit code is non-zero when any of them failed. The Release build only
# has to build: it runs beside the fuzzers, which use one core each, niced so that they keep
# theirs, and its log is shown (without ninja's progress lines) when it fails.
test: build build-asan build-fuzz
	@$(CONFIGURE_RELEASE) >/dev/null
	@status=0; \
	$(MAKE) --no-print-directory test-plain || status=1; \
	$(MAKE) --no-print-directory test-asan || status=1; \
	echo "== every target in Release, built beside the fuzzers (build-release/build.log)"; \
	nice -n 10 cmake --build build-release -j $(JOBS) >build-release/build.log 2>&1 & release=$$!; \
	$(MAKE) --no-print-directory test-fuzz || status=1; \
	if wait $$release; then \
	  echo "== Release: every target built"; \
	else \
	  grep -v '^\[[0-9]*/[0-9]*\] ' build-release/build.log; echo "== Release: the build failed"; status=1; \
	fi; \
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
	@$(GENERATE) -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPP_TESTS=OFF -DPP_WERROR=OFF \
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
	@rm -rf build build-asan build-fuzz build-release build-bench build-deb
