# The README's commands. `make test` installs what it needs, builds twice
# (normal and with sanitizers) and runs every test in both builds.
JOBS ?= $(shell nproc)
DEBIAN_PACKAGES := build-essential cmake ninja-build pkg-config libsqlite3-dev sqlite3 libpq-dev \
	postgresql-15 libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libfmt-dev \
	clang-14 libclang-rt-14-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps build build-asan test test-normal test-asan clean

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

clean:
	rm -rf build build-asan
