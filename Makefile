# make run  — install what is missing, build, start Ferrolune (serve mode without a display)
# make test — install what is missing, build, run every suite; the last line is "N passed, N failed"
BUILD_DIR ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
export BUILD_DIR

.PHONY: all setup configure build run test clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@bash scripts/run.sh

test: build
	@bash scripts/test.sh

clean:
	rm -rf $(BUILD_DIR) build-*
