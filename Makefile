# Tova: build, test and run the example. BUILD may point elsewhere so that
# several checkouts or developers can build side by side.
BUILD   ?= build
JOBS    ?= $(shell nproc)
RLIB    := $(abspath $(BUILD))/Rlib
PKGDIR  := $(BUILD)/pkg

.PHONY: all deps core test test-cpp test-cpp-sanitized test-r install install-vignette example check \
  format-check bench clean \
  tsan tsan-run fuzz lint test-portable

all: install

deps:
	bash tools/install-deps.sh

# --- R-free core and its C++ tests -------------------------------------------
$(BUILD)/core/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD)/core -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(BUILD)/asan/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DTOVA_SANITIZE=ON \
	  -DTOVA_CHECK_DECISIONS=ON >/dev/null

core: $(BUILD)/core/Makefile
	cmake --build $(BUILD)/core -j $(JOBS)

test-cpp: core
	cd $(BUILD)/core && ctest --output-on-failure -j $(JOBS)

test-cpp-sanitized: $(BUILD)/asan/Makefile
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# --- ThreadSanitizer: the driver's parallel tests, built with clang and its
# libomp. libomp itself is not instrumented; its Archer tool (an OpenMP tool
# library shipped with it) tells TSan about OpenMP's barriers, locks and
# tasks, and reports from inside the uninstrumented runtime are ignored.
TSAN_TESTS := chunk_driver*:chunk_schedule*:FastaReaderIndex.*:phasing_driver*
$(BUILD)/tsan/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD)/tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTOVA_TSAN=ON >/dev/null

tsan:
	@if command -v clang++ >/dev/null 2>&1 && \
	  [ -e "$$(clang++ -print-resource-dir)/../../libarcher.so" ]; then $(MAKE) tsan-run; \
	else echo "tsan: skipped (clang++ with libomp and its Archer tool not found)"; fi

tsan-run: $(BUILD)/tsan/Makefile
	cmake --build $(BUILD)/tsan -j $(JOBS) --target tova_tests
	cd $(BUILD)/tsan && OMP_TOOL_LIBRARIES=$$(clang++ -print-resource-dir)/../../libarcher.so \
	  TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1" \
	  timeout -k 10 900 ./tova_tests --gtest_filter='$(TSAN_TESTS)'

# --- libFuzzer targets (fuzz/): the BAM reader with its index, the FASTA
# reader with its .fai, locate, the read layout over records built from the
# input (fuzz_read_layout). Seeds come from the bundled data and
# fuzz/seeds; the corpus grows in $(BUILD)/fuzz/corpus, crashes land in
# $(BUILD)/fuzz/crashes. htslib sizes buffers from counts in the file, so a
# single allocation may reach a few GiB before it fails cleanly: the malloc
# limit is raised, the memory (RSS) limit is not.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_bam_reader fuzz_fasta_reader fuzz_locate fuzz_read_layout
FUZZ_SEEDS := inst/extdata/reads.bam inst/extdata/reference.fa fuzz/seeds/edge_cases.sam \
  fuzz/seeds/edge_cases.fa
$(BUILD)/fuzz/Makefile: CMakeLists.txt fuzz/CMakeLists.txt
	cmake -S . -B $(BUILD)/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTOVA_FUZZ=ON >/dev/null

fuzz: deps $(BUILD)/fuzz/Makefile
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target $(FUZZ_TARGETS) make_seeds
	$(BUILD)/fuzz/fuzz/make_seeds $(BUILD)/fuzz/corpus $(FUZZ_SEEDS)
	mkdir -p $(BUILD)/fuzz/crashes
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)/fuzz/corpus/$$t; \
	  TOVA_FUZZ_SCRATCH=$(abspath $(BUILD))/fuzz/scratch-$$t \
	  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
	  $(BUILD)/fuzz/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=4096 \
	    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(BUILD)/fuzz/crashes/$$t- \
	    $(BUILD)/fuzz/corpus/$$t || exit 1; \
	done

# --- the R package, installed into a project-local library -------------------
install:
	mkdir -p $(PKGDIR) $(RLIB)
	rsync -a --delete --exclude '/build' --exclude '/.git' --exclude '*.o' --exclude '*.so' \
	  --exclude '/example-output' ./ $(PKGDIR)/
	@# R's make knows no header dependencies: after a header change, objects
	@# built against the old header would be linked in, so all are rebuilt;
	@# likewise after a change of the flags (src/Makevars, configure).
	@if [ ! -e $(PKGDIR)/src/Tova.so ] || \
	    [ -n "$$(find src configure \( -name '*.h' -o -name Makevars -o -name configure \) \
	      -newer $(PKGDIR)/src/Tova.so | head -n 1)" ]; then \
	  find $(PKGDIR)/src -name '*.o' -delete; fi
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-docs --library=$(RLIB) $(PKGDIR)

# Each test file runs in its own R process under a time limit, JOBS at once.
test-r: install
	R_LIBS=$(RLIB) TOVA_TEST_JOBS=$(JOBS) Rscript tools/run-r-tests.R tests/testthat

# Results must not depend on how the package is compiled: built once more
# with PORTABLE_FLAGS, it must give the default build's chains and genotypes,
# byte for byte, on the example and on a simulated region.
PORTABLE_FLAGS ?= -O3 -march=native
PORTABLE := $(abspath $(BUILD))/portable
test-portable: install
	mkdir -p $(PORTABLE)
	@# Objects built with other flags are not reused.
	printf 'CXX17FLAGS = -g $(PORTABLE_FLAGS)\n' > $(PORTABLE)/Makevars.new
	cmp -s $(PORTABLE)/Makevars.new $(PORTABLE)/Makevars || rm -rf $(PORTABLE)/build
	mv $(PORTABLE)/Makevars.new $(PORTABLE)/Makevars
	R_MAKEVARS_USER=$(PORTABLE)/Makevars $(MAKE) install BUILD=$(PORTABLE)/build
	[ -e $(PORTABLE)/sim/reads.bam ] || Rscript tools/portable-fit.R simulate $(PORTABLE)/sim
	rm -rf $(PORTABLE)/default $(PORTABLE)/flagged
	R_LIBS=$(RLIB) Rscript tools/portable-fit.R fit $(PORTABLE)/sim $(PORTABLE)/default
	R_LIBS=$(PORTABLE)/build/Rlib Rscript tools/portable-fit.R fit $(PORTABLE)/sim $(PORTABLE)/flagged
	diff -r -q $(PORTABLE)/default $(PORTABLE)/flagged && \
	  echo "test-portable: $(PORTABLE_FLAGS) gives the default build's results"

test: deps
	$(MAKE) test-cpp
	$(MAKE) test-cpp-sanitized
	$(MAKE) tsan
	$(MAKE) test-r

# The vignette, built with the installed package and installed with it (the
# objects are up to date, so nothing is compiled again): vignette("Tova")
# then finds it in $(RLIB).
install-vignette: install
	R_LIBS=$(RLIB) Rscript tools/build-vignette.R $(PKGDIR)
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-docs --library=$(RLIB) $(PKGDIR)

example: deps install-vignette
	R_LIBS=$(RLIB) Rscript tools/run-example.R example-output

# Builds the tarball with its vignette, then fails on an ERROR and on a
# WARNING of R CMD check, and on an ERROR of BiocCheck where it is installed.
# (.Rbuildignore writes tests/cpp as [t]ests/cpp: the same folder, but no
# entry that starts with "tests", which BiocCheck reads as excluding tests/.)
check: deps
	mkdir -p $(BUILD)/check
	cd $(BUILD)/check && rm -f Tova_*.tar.gz && MAKEFLAGS=-j$(JOBS) R CMD build $(CURDIR) && \
	  R_LIBS=$(RLIB) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Tova_*.tar.gz
	@if grep -q '^Status:.*WARNING' $(BUILD)/check/Tova.Rcheck/00check.log; then \
	  echo "check: R CMD check reported a WARNING (see $(BUILD)/check/Tova.Rcheck/00check.log)"; \
	  exit 1; fi
	cd $(BUILD)/check && R_LIBS=$(RLIB) Rscript $(CURDIR)/tools/run-biocheck.R Tova_*.tar.gz

# Every C++ file under src/ tests/ bench/ fuzz/ formatted as .clang-format says.
FORMAT_FILES = $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null)
format-check:
	@clang-format --dry-run -Werror $(FORMAT_FILES) && \
	  echo "format-check: $(words $(FORMAT_FILES)) files as .clang-format says"

# clang-tidy with the repository's .clang-tidy over every source below src/
# (the core, and src/host/ with the flags of the R build, both taken from
# CMake's compile_commands.json), then lintr over R/ with the project's
# .lintr (lintr's defaults without one). Any finding fails the target; without
# lintr installed the R part is skipped with a message.
LINT_SOURCES = $(shell find src -mindepth 2 -name '*.cpp' | sort)
lint:
	cmake -S . -B $(BUILD)/lint -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  -DTOVA_LINT=ON >/dev/null
	@printf '%s\n' $(LINT_SOURCES) | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD)/lint --quiet \
	  2>/dev/null || { echo "lint: clang-tidy reported findings in src/"; exit 1; }
	@echo "lint: clang-tidy found nothing in $(words $(LINT_SOURCES)) files"
	@if Rscript -e 'quit(status = !requireNamespace("lintr", quietly = TRUE))' >/dev/null 2>&1; then \
	  Rscript -e 'l <- lintr::lint_dir("R"); print(l); quit(status = as.integer(length(l) > 0))' || \
	    { echo "lint: lintr reported findings in R/"; exit 1; }; \
	  echo "lint: lintr found nothing in R/"; \
	else echo "lint: lintr is not installed, R/ not linted"; fi

bench:
	bash tools/install-deps.sh bench
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DTOVA_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(BUILD)/bench/tova_bench --benchmark_counters_tabular=true $(BENCH_ARGS)
	@# The genome case (sizes from TOVA_BENCH_* variables, see the script).
	$(MAKE) install
	R_LIBS=$(RLIB) Rscript bench/bench_genome.R

clean:
	rm -rf $(BUILD) example-output Tova.Rcheck Tova_*.tar.gz
	find src -name '*.o' -delete -o -name '*.so' -delete
