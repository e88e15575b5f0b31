# Hongyan: the two commands of the README.
#   make run   set up, build, and open the composer window (window options: ARGS="--host H …")
#   make test  set up, check the formatting, then build and run every test three times: plain,
#              under ASan + UBSan, and under TSan (compiler warnings are errors in every build),
#              then run each fuzz target over its seeds and 200,000 inputs from a fixed seed
# For the developer:
#   make format           apply the house style (.clang-format) to every tracked *.cpp and *.h
#   make format-check     fail on any formatting difference (the first step of `make test`)
#   make lint             run clang-tidy (.clang-tidy) over the project's own sources; any finding fails
#   make check-functions  fail on a function over FUNCTION_LINES lines (a step of `make test`)
#   make fuzz             run each fuzz target for FUZZ_SECONDS seconds (default 300) after its seeds
#                         (`make test` runs a fixed set of inputs, the same on every run)
#   make install          build, then install under PREFIX (default /usr/local), into DESTDIR if set
#   make package          build, then make the Debian package (CPack) in the build folder
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# Given to every configure step of the builds below: warnings fail the build.
WARNINGS_AS_ERRORS ?= -DHONGYAN_WERROR=ON
# The sources the style and the linter look at: the tracked C++ files of the project.
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.h')
# The linter looks at the project's own folders, not at the generated code in the build folders
# (none of our sources includes a generated header).
LINT_FILES = ^$(CURDIR)/(?!build)[^/]+/
LINT_HEADERS = ^$(CURDIR)/

.PHONY: setup build build-asan build-tsan build-fuzz run test test-plain test-asan test-tsan \
        test-fuzz fuzz bench check-functions clean format format-check lint install package

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WARNINGS_AS_ERRORS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHONGYAN_SANITIZE=ON -DHONGYAN_BUILD_BENCH=OFF $(WARNINGS_AS_ERRORS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer, built at -O1 to keep its run short: any report fails the test that made it
# (halt_on_error); tests/tsan.supp names what it leaves out and why.
build-tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DHONGYAN_TSAN=ON -DHONGYAN_BUILD_BENCH=OFF $(WARNINGS_AS_ERRORS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)

# The fuzz targets: clang, libFuzzer with ASan + UBSan, in a folder of their own. Warnings are not
# errors here: the build exists for the sanitizers, and clang's warnings differ from the compiler
# of the other builds.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
build-fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHONGYAN_FUZZ=ON -DHONGYAN_BUILD_APP=OFF -DHONGYAN_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: build-fuzz
	bash tests/fuzz/run.sh $(CURDIR)/$(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: build-fuzz
	bash tests/fuzz/run.sh $(CURDIR)/$(FUZZ_BUILD) 0 200000

PREFIX ?= /usr/local
DESTDIR ?=

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cd $(BUILD) && cpack -G DEB

run: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WARNINGS_AS_ERRORS)
	cmake --build $(BUILD) -j $(JOBS) --target hongyan
	bash scripts/run.sh $(BUILD) $(ARGS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS)

test: format-check check-functions test-plain test-asan test-tsan test-fuzz

format:
	clang-format -i $(CXX_SOURCES)

format-check: setup
	@clang-format --dry-run --Werror $(CXX_SOURCES) && echo "format-check: no differences"

# Uses the compile commands the plain build exports; configuring it is enough.
lint: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WARNINGS_AS_ERRORS)
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet -header-filter='$(LINT_HEADERS)' '$(LINT_FILES)'

bench: setup
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS)
	bash bench/run.sh build-bench

# Fails when a function outside the allow-listed data tables runs past FUNCTION_LINES lines.
FUNCTION_LINES ?= 40
check-functions: setup
	bash scripts/long-functions.sh $(FUNCTION_LINES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build-bench
