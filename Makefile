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
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	./scripts/demo.sh $(BUILD)

bench:
	./bench/run.sh

sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBRANTEL_SANITIZE=ON
	cmake --build build-sanitize -j$(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j$(JOBS)

fuzz:
	./fuzz/run.sh

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-sanitize build-fuzz build-bench
