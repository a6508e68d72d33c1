# The two commands: `make run` builds and starts the program, `make test`
# builds and runs every test. `make` alone builds build/quorvelle.

BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
DESTDIR    ?=

PACKAGES      = cmake g++ make pkg-config libncurses-dev libasound2-dev
TEST_PACKAGES = $(PACKAGES) libgtest-dev libvterm-dev tmux groff-base man-db mandoc

.PHONY: all run test bench fuzz install uninstall clean packages test-packages

all: packages
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target quorvelle

# Without QUORVELLE_PRINTER the printer is a capture file in the build
# directory: a fresh machine has no printer.
CAPTURE = $(CURDIR)/$(BUILD)/printer-capture.bin

run: all
	@if [ -n "$$QUORVELLE_PRINTER" ]; then \
	    exec ./$(BUILD)/quorvelle; \
	fi; \
	: > "$(CAPTURE)"; \
	QUORVELLE_PRINTER="file:$(CAPTURE)" ./$(BUILD)/quorvelle; status=$$?; \
	echo "Printer output: $$(wc -c < "$(CAPTURE)") bytes captured in $(CAPTURE)"; \
	exit $$status

test: test-packages
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORVELLE_TESTS=ON -DQUORVELLE_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)

# The key decoder under libFuzzer, for a minute.
fuzz:
	@build-aux/ensure-packages clang libclang-rt-14-dev
	cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	build-fuzz/key_decoder_fuzz -max_total_time=60

packages:
	@build-aux/ensure-packages $(PACKAGES)

test-# The key decoder under libFuzzer, for a minute.
fuzz:
	@build-aux/ensure-packages clang libclang-rt-14-dev
	cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	build-fuzz/key_decoder_fuzz -max_total_time=60

packages:
	@build-aux/ensure-packages $(TEST_PACKAGES)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-fuzz
