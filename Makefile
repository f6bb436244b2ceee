# The two everyday commands: `make demo` builds and runs the utility,
# `make test` builds the sanitized test build and runs every test.
BUILD_DIR         ?= build
TEST_BUILD_DIR    ?= build-test
PACKAGE_BUILD_DIR ?= build-package
JOBS              ?= $(shell nproc)
# What the demo runs: the window, its helper, the simulated devices, and the
# offscreen window that takes the picture when there is no display.
DEMO_TARGETS = tivesta tivesta-helper tivesta-devicesim tivesta-demo-shot

.PHONY: all deps build configure demo test test-build package package-check format \
	check-format tidy clean bench

all: build

deps:
	@scripts/install-deps

configure:
	@scripts/install-deps build run
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIVESTA_SANITIZE=OFF

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	scripts/demo $(BUILD_DIR)

# The .deb in $(PACKAGE_BUILD_DIR); package-check builds it from a fresh clone,
# installs it into a throwaway root and removes it again.
package:
	@scripts/install-deps build package
	JOBS=$(JOBS) scripts/package $(PACKAGE_BUILD_DIR)

package-check:
	@scripts/install-deps build run package
	JOBS=$(JOBS) scripts/package-check

test-build: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIVESTA_SANITIZE=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: test-build check-format
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

format: deps
	scripts/format apply

check-format: deps
	scripts/format check

tidy: test-build
	scripts/tidy $(TEST_BUILD_DIR)

# Root: the benchmarks make network namespaces of their own.
bench:
	scripts/bench

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(PACKAGE_BUILD_DIR)
