# Proofkiln: build, run, test and benchmark.
#   make run    install what is missing, build, watch the example paper
#   make test   install what is missing, build, run every test
#   make bench  the latency benchmark (after make test's setup)

JOBS ?= $(shell nproc)
BUILD ?= build
WINBUILD ?= build-win
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps build build-win run test test-native test-win bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-win: deps
	cmake -S . -B $(WINBUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINBUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/proofkiln paper.tex

test-native: build
	cd $(BUILD) && ctest $(CTEST_FLAGS)

test-win: build-win
	bash scripts/wine-env.sh ctest --test-dir $(WINBUILD) $(CTEST_FLAGS)

test: test-native test-win

bench: build
	bash bench/run.sh

clean:
	rm -rf $(BUILD) $(WINBUILD) build-asan build-tsan
