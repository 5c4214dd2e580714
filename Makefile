# make run   — install what is missing, build, start the program
# make test  — install what is missing, build the test configuration, run every test tier
# make bench — build and run the benchmarks
# make package — build the release program and its Debian package (build/orvanta-desktop_<version>_<arch>.deb)
JOBS ?= $(shell nproc)
# ctest's processor budget: at least 4, so that on a 2-processor machine two
# end-to-end files (2 processors each) still run side by side and overlap
# their waits on stalled servers and idle periods.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && n=4; echo $$n)
BUILD ?= build
TEST_BUILD ?= build-test

.PHONY: run test bench deps build build-test package clean

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVD_TEST_BUILD=OFF
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/orvanta-desktop

build-test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVD_TEST_BUILD=ON
	cmake --build $(TEST_BUILD) -j$(JOBS)

test: build-test
	cd $(TEST_BUILD) && ctest --output-on-failure -j$(TEST_JOBS) --timeout 1500

package: build
	bash scripts/package-deb $(BUILD)

bench: build-test
	bash bench/run

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
