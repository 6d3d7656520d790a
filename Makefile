# Convenience front end over CMake. `make test` is the test command,
# `make demo` the demonstration on a private network.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test demo bench sanitize fuzz package clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j$(JOBS)

# Only the two programs the demo runs, their build chatter kept in a log
# that is shown when the build fails. CONSOLE=1 connects to the second
# console.
CONSOLE ?= 0
DEMO_LOG = $(BUILD)/demo-build.log

demo:
	@mkdir -p $(BUILD)
	@echo "=== building brantel and brantel-server (log: $(DEMO_LOG))"
	@if ! { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo && \
	        cmake --build $(BUILD) -j$(JOBS) --target brantel brantel-server; } \
	        >$(DEMO_LOG) 2>&1; then \
	  cat $(DEMO_LOG) >&2; echo "demo: the build failed (log above)" >&2; exit 1; \
	fi
	@./scripts/demo.sh $(BUILD) $(CONSOLE)

bench:
	./bench/run.sh

# Any sanitizer report aborts the process that made it, so a report from a
# program a test runs shows as a death by signal even where the test expects
# a failing exit status.
SANITIZER_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:halt_on_error=1 \
	UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1

sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBRANTEL_SANITIZE=ON
	cmake --build build-sanitize -j$(JOBS)
	$(SANITIZER_ENV) ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j$(JOBS)

fuzz:
	./fuzz/run.sh

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-sanitize build-fuzz build-bench
