# The two commands: `make run` builds and starts the program, `make test`
# builds and runs every test. `make` alone builds build/quorvelle.

BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
DESTDIR    ?=

PACKAGES      = cmake g++ make pkg-config libncurses-dev libasound2-dev libcups2-dev
DEB_PACKAGES  = $(PACKAGES) dpkg-dev file
TEST_PACKAGES = $(DEB_PACKAGES) libgtest-dev libvterm-dev ncurses-term tmux groff-base man-db mandoc \
                cups-daemon cups-client cups-ipp-utils dbus-daemon lintian mount lprint

.PHONY: all run test bench fuzz install uninstall deb clean packages test-packages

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

# Start-up, bytes of the first frame, a repaint, a bar move (in each colour
# mode) and a submenu, at 9600 baud too, time and processor time
# per key, Esc to exit, idle processor time and peak memory of the release
# build, beside dialog's and whiptail's in one interleaved run; prints the
# table with the ratios and the aims.
bench: all
	@build-aux/ensure-packages dialog whiptail libvterm-dev
	cmake -S tests/bench -B build-bench >/dev/null
	cmake --build build-bench -j $(JOBS)
	build-bench/quorvelle_bench $(BUILD)/quorvelle "$$(command -v dialog)" "$$(command -v whiptail)"

# The key decoder under libFuzzer, for a minute.
fuzz:
	@build-aux/ensure-packages clang libclang-rt-14-dev
	cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	build-fuzz/key_decoder_fuzz -max_total_time=60

# The program and its manual page, as CMake's install rules place them,
# under $(DESTDIR)$(PREFIX). A build directory that exists is brought up to
# date as it was set up (the test build installs itself this way); a
# missing one is made by `all` first. CMake's manifest leaves DESTDIR out,
# so the list that uninstall works from is kept with it put back in.
INSTALLED = $(BUILD)/installed-files.txt

install:
	@if [ -f "$(BUILD)/CMakeCache.txt" ]; then \
	    cmake --build "$(BUILD)" -j $(JOBS) --target quorvelle; \
	else \
	    $(MAKE) all; \
	fi
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)" --prefix "$(PREFIX)"
	@{ cat "$(INSTALLED)" 2>/dev/null; sed 's|^|$(DESTDIR)|' "$(BUILD)/install_manifest.txt"; } \
	    | sort -u > "$(INSTALLED).new"
	@mv "$(INSTALLED).new" "$(INSTALLED)"

# Removes exactly the files that the installs from $(BUILD) put in place.
uninstall:
	@if [ ! -f "$(INSTALLED)" ]; then \
	    echo "Nothing to uninstall: no $(INSTALLED) (make install writes it)" >&2; \
	    exit 1; \
	fi
	xargs -r -d '\n' rm -f -- < "$(INSTALLED)"
	rm -f "$(INSTALLED)"

# The Debian package $(DEB_BUILD)/quorvelle_VERSION_ARCH.deb, built in a
# directory of its own the way Debian builds a CMake package: no build type
# of CMake's, Debian's compiler and linker flags with all of its hardening
# (stack protector, _FORTIFY_SOURCE, read-only relocations bound at start,
# PIE), the system's shared libtinfo and C++ runtime; dpkg-shlibdeps works
# out its Depends.
DEB_BUILD ?= build-deb
DEB_FLAGS  = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

deb:
	@build-aux/ensure-packages $(DEB_PACKAGES)
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=None \
	    -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" \
	    -DQUORVELLE_SHARED_TINFO=ON -DQUORVELLE_STATIC_RUNTIME=OFF >/dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS) --target package

packages:
	@build-aux/ensure-packages $(PACKAGES)

test-packages:
	@build-aux/ensure-packages $(TEST_PACKAGES)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(DEB_BUILD) build-fuzz build-bench
