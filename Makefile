# Thin wrapper over CMake/Ninja. See README.md.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)

.PHONY: deps deps-test configure build test test-fast test-asan test-tsan fuzz run demo bench soak install deb clean

# What building and running need; deps-test adds what the tests, fuzzing and benchmarks need.
deps:
	./scripts/install-deps

deps-test:
	./scripts/install-deps --test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the concurrent paths under ThreadSanitizer.
test: deps-test
	$(MAKE) test-fast
	$(MAKE) test-asan
	$(MAKE) test-tsan

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The concurrent paths (order book, triangles, logger, client streams) under ThreadSanitizer.
TSAN_TESTS = test_arbitrage test_logger test_client
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	set -e; for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 ./$(TSAN_BUILD)/tests/$$t; done

# Every fuzz target under libFuzzer + ASan + UBSan (clang, in build-fuzz/) for FUZZ_SECONDS each.
# Not part of `make test`, which replays the kept inputs of fuzz/ with the other tests.
FUZZ_SECONDS ?= 60
fuzz: deps-test
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) ./scripts/fuzz

run: build
	./$(BUILD)/velmora

# Only the programs the demo runs: the bot, its populator and the local exchange.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target velmora populator local-exchange
	./scripts/demo

bench: build
	for b in $(BUILD)/bench/bench_*; do $$b; done

# 10 minutes of the bot at a high event rate with every stream dropped every 30 s (see
# bench/soak/soak.cpp; SOAK_MINUTES, SOAK_RATE, SOAK_INJECT, SOAK_DROP_EVERY change it).
soak: build
	./$(BUILD)/bench/soak

# The programs, the service unit, its user and the example .env under PREFIX (DESTDIR stages).
PROGRAMS = velmora populator local-exchange velmora-record velmora-replay velmora-report
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package for any amd64 machine (no -march=native), in build-deb/.
DEB_BUILD ?= build-deb
deb:
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_NATIVE=OFF -DBUILD_TESTING=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS) --target $(PROGRAMS)
	cd $(DEB_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz $(DEB_BUILD)
