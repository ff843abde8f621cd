# The two commands of the README: `make run` and `make test`. Both install
# what they need first.
JOBS    ?= $(shell nproc)
RELEASE := build/release
TEST    := build/test
BENCH   := build/bench
CMAKE_COMMON := -G Ninja -Wno-dev

.PHONY: deps release testbuild run test bench fuzz clean

deps:
	@bash scripts/install-deps

release: deps
	@cmake -S . -B $(RELEASE) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DQB_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

# Each step prints its wall time on a line of its own for the CI log.
testbuild: deps
	@start=$$(date +%s); \
	cmake -S . -B $(TEST) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_SANITIZE=ON >/dev/null && \
	cmake --build $(TEST) -j $(JOBS); rc=$$?; \
	echo "make test: build time $$(( $$(date +%s) - start )) s"; exit $$rc

run: release
	@$(RELEASE)/gamepack build examples/demo/demo.gsrc -o $(RELEASE)/demo.win
	@bash scripts/run-demo $(RELEASE)

test: testbuild
	@start=$$(date +%s); \
	ctest --test-dir $(TEST) -j $(JOBS) --output-on-failure --no-tests=error --timeout 300; rc=$$?; \
	echo "make test: test time $$(( $$(date +%s) - start )) s"; exit $$rc

bench: deps
	@cmake -S . -B $(BENCH) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DQB_TESTS=OFF -DQB_BENCH=ON >/dev/null
	@cmake --build $(BENCH) -j $(JOBS)
	@bash scripts/run-bench $(BENCH)

fuzz: deps
	@bash scripts/run-fuzz

clean:
	rm -rf build
