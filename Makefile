# The only commands a newcomer needs: make run, make test (and make bench).
RELEASE := build
ASAN    := build/asan
CMAKE_GEN := -G Ninja
PREFIX  ?= /usr/local

.PHONY: run test bench deps release asan package install clean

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

clean:
	rm -rf build
