# The only commands a newcomer needs: make run, make test (and make bench, make fuzz).
RELEASE := build
ASAN    := build/asan
TSAN    := build/tsan
CMAKE_GEN := -G Ninja
PREFIX  ?= /usr/local

.PHONY: run test tsan bench fuzz deps release asan package install clean

deps:
	scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF >/dev/null
	cmake --build $(RELEASE)

run: release
	scripts/run-local

asan: deps
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN)

# The package tests install build/*.deb, so the package is built first.
test: asan package
	cd $(ASAN) && ctest --output-on-failure --timeout 900 -j2

# ThreadSanitizer over the unit tests and the tests of concurrent serving (not part of make test:
# its build alone takes as long as the rest).
tsan: deps
	cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVANE_TSAN=ON >/dev/null
	cmake --build $(TSAN)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --timeout 900 -R '^unit\.|concurrency|app_server'

# build/orvane-digikey_<version>_<arch>.deb
package: release
	cd $(RELEASE) && cpack -G DEB

install: release
	cmake --install $(RELEASE) --prefix $(PREFIX)

bench: deps
	scripts/install-deps --bench
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=ON >/dev/null
	cmake --build $(RELEASE)
	bench/run

# Every fuzz target for FUZZ_SECONDS each (default 60); needs clang, unlike everything above.
fuzz: deps
	scripts/install-deps --fuzz
	scripts/fuzz

clean:
	rm -rf build
