# The two everyday commands: `make demo` builds and runs the utility,
# `make test` builds the sanitized test build and runs every test.
BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
JOBS           ?= $(shell nproc)

.PHONY: all deps build demo test test-build format check-format tidy clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIVESTA_SANITIZE=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	scripts/demo $(BUILD_DIR)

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

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
