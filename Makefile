# The two commands a new user needs: `make demo` and `make test`.
# Both do all set-up first (packages, the embedded Python), then build.

BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all setup configure build test demo bench lint idioms format clean build-asan test-asan fuzz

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

idioms:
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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
