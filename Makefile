# The only commands a newcomer needs: make run, make test (and make bench, make fuzz).
RELEASE := build
ASAN    := build/asan
CMAKE_GEN := -G Ninja

.PHONY: run test bench fuzz deps release asan clean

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

test: asan
	cd $(ASAN) && ctest --output-on-failure --timeout 900 -j2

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
