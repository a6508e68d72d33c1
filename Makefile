# The two commands: `make run` builds and starts the program, `make test`
# builds and runs every test. `make` alone builds build/quorvelle.

BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
DESTDIR    ?=

PACKAGES      = cmake g++ make pkg-config libncurses-dev libasound2-dev libcups2-dev
# What the tests that the package build runs need (the Build-Depends
# marked <!nocheck> in debian/control); the package build itself; then
# what the rest of the tests need.
CHECK_PACKAGES = libgtest-dev libvterm-dev ncurses-term groff-base man-db mandoc \
                 cups-daemon cups-client cups-ipp-utils dbus-daemon lprint
DEB_PACKAGES  = $(PACKAGES) $(CHECK_PACKAGES) dpkg-dev debhelper git
FUZZ_PACKAGES = clang libclang-rt-14-dev
TEST_PACKAGES = $(DEB_PACKAGES) $(FUZZ_PACKAGES) tmux less lintian mount iproute2

.PHONY: all run test bench fuzz install uninstall deb deb-chroot clean packages test-packages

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

# The key decoder and the reading of IPP answers under libFuzzer, for a
# minute each (FUZZ_SECONDS); a crash is kept in FUZZ_BUILD.
FUZZ_SECONDS ?= 60
FUZZ_BUILD   ?= build-fuzz

fuzz:
	@build-aux/ensure-packages $(FUZZ_PACKAGES)
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	$(FUZZ_BUILD)/key_decoder_fuzz -artifact_prefix=$(FUZZ_BUILD)/ -max_total_time=$(FUZZ_SECONDS)
	$(FUZZ_BUILD)/ipp_answer_fuzz -artifact_prefix=$(FUZZ_BUILD)/ -dict=tests/fuzz/ipp_answer.dict \
	    -max_total_time=$(FUZZ_SECONDS)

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

# The Debian source and binary packages, built by dpkg-buildpackage from
# debian/ in a copy of the source tree of their own under $(DEB_BUILD):
# $(DEB_BUILD)/quorvelle_VERSION_ARCH.deb, its -dbgsym package, the
# source package (.dsc, .tar.xz) and the .buildinfo and .changes. The copy
# holds the files git knows (tracked or not ignored), so that no build
# directory ends up in the source package, each with the time of the
# changelog's newest entry, as the packages' files get it: a file checked
# out before that time keeps no time of its own. DEB_BUILD_OPTIONS works as
# usual: nocheck leaves out the tests, parallel=N is set from JOBS.
DEB_BUILD   ?= build-deb
DEB_VERSION  = $(shell sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' debian/changelog)
DEB_SOURCE   = $(DEB_BUILD)/quorvelle-$(DEB_VERSION)

deb:
	@build-aux/ensure-packages $(DEB_PACKAGES)
	@git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { \
	    echo "make deb copies the files git knows: run it in a git checkout" \
	         "(or dpkg-buildpackage in an unpacked source package)" >&2; exit 1; }
	rm -rf "$(DEB_SOURCE)"
	mkdir -p "$(DEB_SOURCE)"
	git ls-files -z --cached --others --exclude-standard \
	    | xargs -0 sh -c 'for f; do [ -e "$$f" ] && printf "%s\0" "$$f"; done' sh \
	    | tar --null -T - --mtime="@$$(dpkg-parsechangelog -S Timestamp)" -cf - | tar -xf - -C "$(DEB_SOURCE)"
	cd "$(DEB_SOURCE)" && DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc

# The source package that make deb built, built again as Debian's build
# daemons build it (as root): in a new chroot with only build-essential
# and its Build-Depends, as a normal user. The chroot is of this machine's
# release, through its apt sources, or of the release CHROOT_SUITE names
# (trixie, say), from Debian's mirror. The .deb files and build.log land
# in $(DEB_BUILD)/chroot.
CHROOT_SUITE ?=

deb-chroot: deb
	@build-aux/ensure-packages mmdebstrap
	JOBS=$(JOBS) build-aux/build-in-chroot "$(DEB_BUILD)/quorvelle_$(DEB_VERSION).dsc" "$(DEB_BUILD)/chroot" $(CHROOT_SUITE)

packages:
	@build-aux/ensure-packages $(PACKAGES)

test-packages:
	@build-aux/ensure-packages $(TEST_PACKAGES)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(DEB_BUILD) build-fuzz build-bench
