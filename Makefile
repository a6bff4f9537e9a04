# Tova: build, test and run the example. BUILD may point elsewhere so that
# several checkouts or developers can build side by side.
BUILD   ?= build
JOBS    ?= $(shell nproc)
RLIB    := $(abspath $(BUILD))/Rlib
PKGDIR  := $(BUILD)/pkg

.PHONY: all deps core test test-cpp test-cpp-sanitized test-r install example check format-check bench clean

all: install

deps:
	bash tools/install-deps.sh

# --- R-free core and its C++ tests -------------------------------------------
$(BUILD)/core/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD)/core -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(BUILD)/asan/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DTOVA_SANITIZE=ON >/dev/null

core: $(BUILD)/core/Makefile
	cmake --build $(BUILD)/core -j $(JOBS)

test-cpp: core
	cd $(BUILD)/core && ctest --output-on-failure -j $(JOBS)

test-cpp-sanitized: $(BUILD)/asan/Makefile
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# --- the R package, installed into a project-local library -------------------
install:
	mkdir -p $(PKGDIR) $(RLIB)
	rsync -a --delete --exclude '/build' --exclude '/.git' --exclude '*.o' --exclude '*.so' \
	  --exclude '/example-output' ./ $(PKGDIR)/
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-docs --library=$(RLIB) $(PKGDIR)

# Each test file runs in its own R process under a time limit, JOBS at once.
test-r: install
	R_LIBS=$(RLIB) TOVA_TEST_JOBS=$(JOBS) Rscript tools/run-r-tests.R tests/testthat

test: deps
	$(MAKE) test-cpp
	$(MAKE) test-cpp-sanitized
	$(MAKE) test-r

example: deps install
	R_LIBS=$(RLIB) Rscript tools/run-example.R example-output

# Fails on an ERROR and on a WARNING of R CMD check.
check: deps
	mkdir -p $(BUILD)/check
	cd $(BUILD)/check && rm -f Tova_*.tar.gz && R CMD build --no-build-vignettes $(CURDIR) && \
	  R_LIBS=$(RLIB) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Tova_*.tar.gz
	@if grep -q '^Status:.*WARNING' $(BUILD)/check/Tova.Rcheck/00check.log; then \
	  echo "check: R CMD check reported a WARNING (see $(BUILD)/check/Tova.Rcheck/00check.log)"; \
	  exit 1; fi

# Every C++ file under src/ tests/ bench/ fuzz/ formatted as .clang-format says.
FORMAT_FILES = $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null)
format-check:
	clang-format --dry-run -Werror $(FORMAT_FILES)

bench:
	bash tools/install-deps.sh bench
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DTOVA_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(BUILD)/bench/tova_bench

clean:
	rm -rf $(BUILD) example-output Tova.Rcheck Tova_*.tar.gz
	find src -name '*.o' -delete -o -name '*.so' -delete
