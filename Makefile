# Entry points. `make test` installs what is missing, builds and runs every test;
# `make run` installs what is missing, builds and starts the program.

BUILD        ?= build
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 600
SMOKE_FUZZ_SECONDS ?= 45
CMAKE_FLAGS  ?=

SOURCES = $(shell git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.hpp' \
            'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'fuzz/*.cpp' 'fuzz/*.hpp' 'tools/*.cpp' \
            2>/dev/null)

.PHONY: deps build run test test-debug test-asan build-core-only test-windows lint-page fuzz \
  fuzz-build fuzz-smoke bench format format-check

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD)/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAPSMITH_WERROR=ON \
	  -DTAPSMITH_UPDATE_TEST_OVERRIDES=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/debug -j $(JOBS)

# Starts the program on the current X display. Qt WebEngine's sandbox refuses to run as root,
# so a root session (a fresh machine, a container) runs it without the sandbox.
run: build
	@test -n "$$DISPLAY" || { echo "make run: no X display (DISPLAY is not set)" >&2; exit 1; }
	@if [ "$$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi; \
	  exec $(BUILD)/debug/src/app/tapsmith

test: deps format-check lint-page test-debug test-asan build-core-only test-windows fuzz-smoke

# The tests run where nothing can leave the machine, and fail if anything tried (scripts/offline;
# the sanitizer build's tests without the trace, since LeakSanitizer cannot run under ptrace).
# Their limits grow with TAPSMITH_TEST_TIMEOUT_SCALE (CMAKE_FLAGS=-DTAPSMITH_TEST_TIMEOUT_SCALE=5
# on a slow machine); the tests that start the whole program take turns. Typing into Chromium
# (label "chromium") runs only when asked for (CHROMIUM=1, debug stage): with it beside the
# rest of the suite, xterm, whose keys are held by a measured wait, once read keys with
# later mappings, and on two busy cores Chromium itself read a key of a long text so (README).
CHROMIUM ?= 0
CHROMIUM_CASES := $(if $(filter 1,$(CHROMIUM)),,-LE chromium)
test-debug: build
	cd $(BUILD)/debug && $(CURDIR)/scripts/offline ctest --output-on-failure -j $(JOBS) \
	  $(CHROMIUM_CASES)

test-asan: deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAPSMITH_WERROR=ON \
	  -DTAPSMITH_SANITIZE=ON -DTAPSMITH_BENCH=OFF -DTAPSMITH_UPDATE_TEST_OVERRIDES=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CURDIR)/scripts/offline --untraced ctest --output-on-failure -j $(JOBS) -LE chromium

# The core alone (TAPSMITH_APP=OFF): the core and its tests build without Qt, X11 or the page.
# Its tests are the ones test-debug and test-asan run already, so they are not run again here.
build-core-only: deps
	cmake -S . -B $(BUILD)/core -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAPSMITH_WERROR=ON \
	  -DTAPSMITH_APP=OFF -DTAPSMITH_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/core -j $(JOBS)

# The core and the Win32 layer cross-built for Windows and tested under Wine; it takes the
# Shift_JIS table and the icon that the native build generated.
test-windows: build
	scripts/test-windows $(BUILD)/debug $(BUILD)/windows

FUZZERS = parse_config decode_import import

fuzz-build: deps
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DTAPSMITH_FUZZ=ON -DTAPSMITH_TESTS=OFF -DTAPSMITH_BENCH=OFF \
	  -DTAPSMITH_APP=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)

# A bounded run of every fuzzer for CI; `make fuzz` runs each longer (FUZZ_SECONDS) and keeps
# what it finds in fuzz/corpus-work.
fuzz-smoke: fuzz-build
	for f in $(FUZZERS); do scripts/run-fuzz $(BUILD)/fuzz/fuzz/$${f}_fuzz $(SMOKE_FUZZ_SECONDS) || exit 1; done

fuzz: fuzz-build
	for f in $(FUZZERS); do scripts/run-fuzz $(BUILD)/fuzz/fuzz/$${f}_fuzz $(FUZZ_SECONDS) || exit 1; done

# Built with TAPSMITH_UPDATE_TEST_OVERRIDES so that the whole-program benchmark points the update
# check at a loopback server of its own.
bench: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTAPSMITH_UPDATE_TEST_OVERRIDES=ON
	cmake --build $(BUILD)/release -j $(JOBS)
	$(BUILD)/release/bench/config_bench
	$(BUILD)/release/bench/import_bench
	@echo "The same, with freed memory kept by the allocator (no page faults between runs):"
	GLIBC_TUNABLES=glibc.malloc.trim_threshold=1000000000:glibc.malloc.mmap_threshold=1000000000 \
	  $(BUILD)/release/bench/import_bench
	scripts/with-xvfb dbus-run-session -- $(BUILD)/release/tests/x11/typing_bench
	scripts/with-xvfb $(BUILD)/release/tests/x11/hotkeys_bench
	scripts/with-xvfb node bench/startup_bench.mjs $(BUILD)/release

format:
	clang-format -i $(SOURCES)
	cd web && npx prettier --write --log-level warn . ../tests/e2e ../bench

# The page's format, React's rules of hooks (ESLint) and types, and the format of the scripts
# that drive the program (after the build, which installs the page's npm packages).
lint-page: build
	cd web && npm run --silent lint && npx prettier --check ../tests/e2e ../bench

format-check: deps
	clang-format --dry-run --Werror $(SOURCES)
