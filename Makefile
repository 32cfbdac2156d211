# make run   — install what is missing, build, start Ferrolune (serve mode without a display)
# make test  — install what is missing, build, run every suite; the last line is "N passed, N failed"
# make check — the edit loop: the plain build, the C++ suites and the UI unit tests, same summary line
BUILD_DIR ?= build
CMAKE_FLAGS ?=
# Compile jobs follow the machine: its processors, as far as its memory holds them.
JOBS ?= $(shell bash scripts/jobs.sh)
export BUILD_DIR JOBS

.PHONY: all setup configure build run test check clean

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

check: build
	@bash scripts/test.sh --quick

clean:
	rm -rf $(BUILD_DIR) build-*
