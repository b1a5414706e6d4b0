# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps web build run test sanitize install clean windows windows-test windows-package

# The sanitizer build lives beside the normal one. `make test TEST_SANITIZE=1`
# also runs its unit and API tiers after the normal suite (off by default: a
# second full build plus the slower tiers nearly doubles the suite's time).
SANITIZE_BUILD ?= build-asan
TEST_SANITIZE ?= 0
SANITIZE_LOGS = $(abspath $(SANITIZE_BUILD))/sanitizer-logs

all: build

deps:
	bash scripts/install-deps.sh

web: deps
	bash scripts/build-web.sh

build: web
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tovel

# The API tier is one ctest entry per suite; TEST_JOBS of them run at once
# (browser and real-engine tests always run alone).
TEST_JOBS ?= 2

# TEST_WINDOWS=0 leaves out the Windows tier: the cross build and its run
# under Wine (the first time, this also builds the Windows libraries).
TEST_WINDOWS ?= 1

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 2400 -j $(TEST_JOBS)
ifeq ($(TEST_WINDOWS),1)
	$(MAKE) windows-test
endif
ifeq ($(TEST_SANITIZE),1)
	$(MAKE) sanitize
endif

# Unit and API tiers under AddressSanitizer and UndefinedBehaviorSanitizer.
# The API tier runs the workstation as a child process, whose reports would
# only reach its own log; every report therefore also goes to a file, and any
# file left behind fails the run.
sanitize: web
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DTOVEL_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target unit_tests api_tests
	rm -rf $(SANITIZE_LOGS) && mkdir -p $(SANITIZE_LOGS)
	cd $(SANITIZE_BUILD) && status=0 && \
	  ASAN_OPTIONS=log_path=$(SANITIZE_LOGS)/asan \
	  UBSAN_OPTIONS=log_path=$(SANITIZE_LOGS)/ubsan:print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 2400 -j $(TEST_JOBS) -R '^(unit$$|api\.)' || status=$$?; \
	  if [ -n "$$(ls -A $(SANITIZE_LOGS))" ]; then cat $(SANITIZE_LOGS)/*; echo "sanitizer reports in $(SANITIZE_LOGS)"; status=1; fi; \
	  exit $$status

# The Windows x64 executable, cross-built with MinGW-w64: build-win/tovel.exe
# with the page embedded. Its static libraries are built once from Debian's
# source packages and cached outside the clone (scripts/build-windows-deps.sh).
WIN_BUILD ?= build-win
windows: web
	bash scripts/install-deps.sh --windows
	deps=$$(bash scripts/build-windows-deps.sh | tail -n 1) && \
	  cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTOVEL_WINDOWS_DEPS="$$deps"
	cmake --build $(WIN_BUILD) -j $(JOBS) --target tovel platform_check fake_powershell fake_webview2_runtime fake_dwmapi fake_browser test_window fake_llama_server
	bash scripts/check-windows-imports.sh $(WIN_BUILD)/tovel.exe

# The zip a Windows user downloads: dist/TOVEL-AI-LOCAL-<version>-win-x64.zip.
windows-package: windows
	bash scripts/windows-package.sh $(WIN_BUILD)

# The Windows executable under Wine on a private X server (tests/windows);
# the package is unpacked and started there too.
windows-test: windows-package
	bash tests/windows/run.sh $(WIN_BUILD)/tovel.exe

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(WIN_BUILD) webdist dist
