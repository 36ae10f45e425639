# The front door: `make run` and `make test` set up the machine, build and go.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench asan tidy format clean

all: build

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

run: build
	@$(BUILD)/ovrin

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

bench: build
	@$(BUILD)/bench/ovrin_bench

# A separate ASan+UBSan build of the whole suite.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan \
	  CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DOVRIN_SANITIZE=ON -DOVRIN_BUILD_BENCHMARKS=OFF"

tidy: configure
	@tools/setup.sh tidy
	@run-clang-tidy-16 -clang-tidy-binary clang-tidy-16 -quiet -p $(BUILD) \
	  "$$(pwd)/(common|libovrin|platform|report|main)/"

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	@rm -rf build build-asan
