# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands of the README. Both install what is missing, configure and build.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-sanitize

.PHONY: demo test test-sanitize build build-sanitize deps bench package clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBOARD_SANITIZE=ON -DBOARD_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j 2 --timeout 300

# omniORB keeps process-lifetime allocations on purpose, so leak reports are off;
# every other sanitizer report aborts the test that triggered it.
test-sanitize: build-sanitize
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j 2 --timeout 600

# The Debian package of the normal build tree: $(BUILD)/boardpanel_VERSION_ARCH.deb.
package: build
	cmake --build $(BUILD) --target package

demo: build
	scripts/demo $(BUILD)

bench: deps
	scripts/run-benchmarks

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
