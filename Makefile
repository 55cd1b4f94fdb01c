# Proofkiln: build, run, install, test and benchmark.
#   make run        install what is missing, build, watch the example paper
#   make test       install what is missing, build, run every test: native,
#                   the install test (a temporary prefix, the manual page, the
#                   completion, the .deb), Windows (cross-compiled, under
#                   Wine), then the whole suite again under
#                   AddressSanitizer+UBSan and ThreadSanitizer, then a
#                   bounded run of every fuzz target
#   make bench      the latency benchmark (after make test's setup)
#   make install    build, then install under PREFIX (default /usr/local)
#   make deb        build, then the Debian package in build/package/
#   make test-fuzz  the fuzz targets (clang, libFuzzer), each for a bounded
#                   time (FUZZ_SECONDS, default 60), all at once

JOBS ?= $(shell nproc)
BUILD ?= build
WINBUILD ?= build-win
ASANBUILD ?= build-asan
TSANBUILD ?= build-tsan
FUZZBUILD ?= build-fuzz
PREFIX ?= /usr/local
# A suite that finds no test at all has not run: that is a failure too.
CTEST_FLAGS ?= --output-on-failure --no-tests=error -j $(JOBS)
GENERATOR := -G Ninja

.PHONY: all deps build build-win build-asan build-tsan run install deb \
        test test-native test-install test-win test-asan test-tsan test-fuzz bench clean

all: build

# Only run and test check for missing packages; the build and test targets
# below assume they are there.
deps:
	@bash scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-win:
	cmake -S . -B $(WINBUILD) $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINBUILD) -j $(JOBS)

build-asan:
	cmake -S . -B $(ASANBUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPK_SANITIZE=address
	cmake --build $(ASANBUILD) -j $(JOBS)

build-tsan:
	cmake -S . -B $(TSANBUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPK_SANITIZE=thread
	cmake --build $(TSANBUILD) -j $(JOBS)

# Interactive: it keeps the paper compiled until you type q at the kiln>
# prompt. Without a terminal on stdin (CI, a pipe) it compiles once and ends.
run: deps
	@$(MAKE) --no-print-directory build
	cd examples && if [ -t 0 ]; then \
	  ../$(BUILD)/proofkiln paper.tex; \
	else \
	  ../$(BUILD)/proofkiln --watch=no paper.tex; \
	fi

# The program, its manual page, its bash completion and the README, the
# program stripped; DESTDIR, when set, stages them for a package.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# proofkiln_VERSION_ARCH.deb, with its shared-library dependencies found by
# dpkg-shlibdeps.
deb: build
	cd $(BUILD) && cpack -G DEB

test-native: build
	ctest --test-dir $(BUILD) $(CTEST_FLAGS)

test-install: build
	bash scripts/test-install.sh $(BUILD)

test-win: build-win
	bash scripts/wine-env.sh --session ctest --test-dir $(WINBUILD) $(CTEST_FLAGS)

test-asan: build-asan
	bash scripts/sanitize-test.sh $(ASANBUILD) address $(CTEST_FLAGS)

test-tsan: build-tsan
	bash scripts/sanitize-test.sh $(TSANBUILD) thread $(CTEST_FLAGS)

test-fuzz:
	JOBS=$(JOBS) bash fuzz/run.sh $(FUZZBUILD)

# Every suite runs even when an earlier one failed, so that one CI run shows
# everything that is wrong; the command fails when any of them failed.
SUITES := test-native test-install test-win test-asan test-tsan test-fuzz
test: deps
	@failed=""; \
	for t in $(SUITES); do \
	  $(MAKE) --no-print-directory $$t || failed="$$failed $$t"; \
	done; \
	if [ -n "$$failed" ]; then \
	  echo "*** FAILED:$$failed"; exit 1; \
	fi; \
	echo "All suites passed: $(SUITES)"

bench: build
	bash bench/run.sh

clean:
	rm -rf $(BUILD) $(WINBUILD) $(ASANBUILD) $(TSANBUILD) $(FUZZBUILD)
