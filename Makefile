# The two commands a new user needs: `make demo` and `make test`.
# Both do all set-up first (packages, the embedded Python), then build.

BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all setup configure build test demo bench lint idioms format clean build-asan test-asan fuzz build-arm64 test-arm64

# The sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's instrumentation) lives in its own folder; see cmake/Sanitizers.cmake.
# Its clang is release 17 or later: the leak checker of earlier runtimes can
# crash at exit while it stops a process whose threads use dynamic
# thread-local storage (the GL driver's do), failing a run that leaked nothing.
ASAN_BUILD   ?= build-asan
SANITIZE_CC  ?= clang-19
SANITIZE_CXX ?= clang++-19
FUZZ_TIME    ?= 60
FUZZ_SEED    ?=

all: build

setup:
	@tools/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/demo/run

bench: build
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

# The C API idioms that capi/ wraps, written again outside it (a few
# seconds, no build needed), then clang-tidy's checks (.clang-tidy).
lint: idioms build
	tools/lint.sh $(BUILD) $(JOBS)

# Plain Python 3 over the sources: no set-up beyond Python 3 itself.
idioms:
	@command -v python3 >/dev/null 2>&1 || tools/setup.sh
	tools/check_idioms.py

# Lays out every C, C++ and Objective-C++ source as .clang-format says.
format: setup
	git ls-files '*.c' '*.cpp' '*.h' '*.mm' | xargs clang-format-14 -i

$(ASAN_BUILD)/build.ninja: CMakeLists.txt
	CC=$(SANITIZE_CC) CXX=$(SANITIZE_CXX) cmake -S . -B $(ASAN_BUILD) -G Ninja \
	    -DCMAKE_BUILD_TYPE=Release -DTAVIK_SANITIZE=ON

build-asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Every suite (and every fuzz target over its seed corpus) under the sanitizers.
test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_TIME seconds, JOBS targets at a time; with
# FUZZ_SEED the mutations follow one fixed sequence (tools/fuzz.sh).
fuzz: build-asan
	tools/fuzz.sh $(ASAN_BUILD) $(FUZZ_TIME) $(JOBS) $(FUZZ_SEED)

# The arm64 build: cross-compiled against a sysroot of Debian's arm64
# packages that tools/sysroot-arm64.sh lays out (once) in the build folder,
# with every vector target Highway has for arm64 (NEON, SVE, SVE2 and
# their fixed-width forms), run under qemu-aarch64 (tools/test-arm64.sh).
# The C++ suites run on each CPU below: NEON only (as Apple's), then SVE2
# at 128, SVE at 256 and SVE2 at 512 bits, the lengths at which the
# fixed-width targets are chosen; the Python suites once, on the first.
ARM64_BUILD ?= build-arm64
ARM64_CPUS  ?= cortex-a72 max,sve-default-vector-length=16 max,sve-default-vector-length=32 \
               max,sve-default-vector-length=64

build-arm64: setup
	tools/sysroot-arm64.sh $(ARM64_BUILD)
	[ -f $(ARM64_BUILD)/build.ninja ] || cmake -S . -B $(ARM64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-arm64.cmake -DTAVIK_ARM64_ROOT=$(abspath $(ARM64_BUILD))
	cmake --build $(ARM64_BUILD) -j $(JOBS)

test-arm64: build-arm64
	tools/test-arm64.sh $(ARM64_BUILD) $(JOBS) $(ARM64_CPUS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(ARM64_BUILD)
