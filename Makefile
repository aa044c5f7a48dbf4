# The README's commands. `make test` installs what it needs, builds twice
# (normal and with sanitizers) and runs every test in both builds.
JOBS ?= $(shell nproc)
DEBIAN_PACKAGES := build-essential cmake ninja-build pkg-config libsqlite3-dev sqlite3 libpq-dev \
	postgresql-15 libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libfmt-dev \
	clang-14 libclang-rt-14-dev clang-format pybind11-dev python3-pybind11 python3-dev python3-pytest \
	python3-pip python3-venv python3-build python3-mypy \
	libssl-dev help2man
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps build build-asan test test-normal test-asan clean fuzz

deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	else echo "All Debian packages are installed."; fi

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DRATING_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

test-normal: build
	tests/support/run-tests.sh build $(JOBS)

test-asan: build-asan
	$(SANITIZE_ENV) tests/support/run-tests.sh build-asan $(JOBS)

test: deps
	$(MAKE) test-normal
	$(MAKE) test-asan

# Fuzzing: builds the libFuzzer targets with clang-14 and runs each for
# FUZZ_SECONDS from its committed seeds (fuzz/corpus/<target>/, read only; new
# inputs go to build-fuzz/corpus). A finding stops the run; its input is in
# build-fuzz/findings/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(notdir $(wildcard fuzz/corpus/fuzz_*))
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DRATING_BUILD_FUZZ=ON \
		-DRATING_BUILD_TESTS=OFF -DRATING_WITH_POSTGRES=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@mkdir -p build-fuzz/findings
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t; \
		echo "== $$t: $(FUZZ_SECONDS) s"; \
		build-fuzz/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build-fuzz/findings/$$t- build-fuzz/corpus/$$t fuzz/corpus/$$t \
			> build-fuzz/$$t.log 2>&1 || { tail -n 40 build-fuzz/$$t.log; echo "$$t: finding, see build-fuzz/findings/"; exit 1; }; \
		grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/$$t.log; \
	done

clean:
	rm -rf build build-asan

# Installs the library, its headers, rater, the schema files and the package
# files (CMake and pkg-config) of the normal build under PREFIX.
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install build --prefix $(PREFIX)

# The release archive: rating-VERSION.tar.gz in this folder, the committed tree
# of HEAD (git archive) below rating-VERSION/, for add_subdirectory and
# FetchContent (URL file://.../rating-VERSION.tar.gz). Uncommitted changes are
# not in it.
.PHONY: dist
dist:
	cmake/dist.sh . .

# The demo: builds rater, creates build/demo.db afresh with the demo catalogue
# (examples/demo, built into rater) and rates examples/demo/calls.csv on it,
# printing the journal records (standard output) and the run summary.
.PHONY: demo build-cli

build-cli: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target rater

demo: build-cli
	build/cli/rater init --db sqlite:build/demo.db --demo --force
	build/cli/rater run --db sqlite:build/demo.db --settings examples/demo/rating.ini --format records examples/demo/calls.csv

# The benchmarks: a Release build in build-bench, a generated database made
# once (build-bench/bench-cN-sS.db, kept between runs), then rating_bench,
# whose last lines are one `bench WORKLOAD ...` summary per workload.
# BENCH_CUSTOMERS and BENCH_SEED choose the database; BENCH_FLAGS passes
# flags to rating_bench (for example --sample=512 or --threads=1,2,4);
# RATING_PG_URL=postgresql://... adds the PostgreSQL figures.
BENCH_CUSTOMERS ?= 100000
BENCH_SEED ?= 1
BENCH_DB := build-bench/bench-c$(BENCH_CUSTOMERS)-s$(BENCH_SEED).db
.PHONY: bench

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DRATING_BUILD_BENCH=ON -DRATING_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target rater rating_bench
	@if [ ! -f $(BENCH_DB) ]; then \
		rm -f $(BENCH_DB).tmp $(BENCH_DB).tmp-wal $(BENCH_DB).tmp-shm && \
		build-bench/cli/rater generate --db $(BENCH_DB).tmp --customers $(BENCH_CUSTOMERS) --seed $(BENCH_SEED) && \
		mv $(BENCH_DB).tmp $(BENCH_DB); \
	fi
	build-bench/bench/rating_bench --db=$(BENCH_DB) --customers=$(BENCH_CUSTOMERS) --seed=$(BENCH_SEED) $(BENCH_FLAGS)
