# Tova: build, test and run the example. BUILD may point elsewhere so that
# several checkouts or developers can build side by side.
BUILD   ?= build
JOBS    ?= $(shell nproc)
RLIB    := $(abspath $(BUILD))/Rlib
PKGDIR  := $(BUILD)/pkg

.PHONY: all deps core test test-cpp test-cpp-sanitized test-r install example check format-check bench clean \
  tsan tsan-run fuzz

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
# reader with its .fai, locate. Seeds come from the bundled data and
# fuzz/seeds; the corpus grows in $(BUILD)/fuzz/corpus, crashes land in
# $(BUILD)/fuzz/crashes. htslib sizes buffers from counts in the file, so a
# single allocation may reach a few GiB before it fails cleanly: the malloc
# limit is raised, the memory (RSS) limit is not.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_bam_reader fuzz_fasta_reader fuzz_locate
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
	@# built against the old header would be linked in, so all are rebuilt.
	@if [ ! -e $(PKGDIR)/src/Tova.so ] || \
	    [ -n "$$(find src -name '*.h' -newer $(PKGDIR)/src/Tova.so | head -n 1)" ]; then \
	  find $(PKGDIR)/src -name '*.o' -delete; fi
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-docs --library=$(RLIB) $(PKGDIR)

# Each test file runs in its own R process under a time limit, JOBS at once.
test-r: install
	R_LIBS=$(RLIB) TOVA_TEST_JOBS=$(JOBS) Rscript tools/run-r-tests.R tests/testthat

test: deps
	$(MAKE) test-cpp
	$(MAKE) test-cpp-sanitized
	$(MAKE) tsan
	$(MAKE) test-r

example: deps install
	R_LIBS=$(RLIB) Rscript tools/run-example.R example-output

# Builds the tarball with its vignette, then fails on an ERROR and on a
# WARNING of R CMD check.
check: deps
	mkdir -p $(BUILD)/check
	cd $(BUILD)/check && rm -f Tova_*.tar.gz && MAKEFLAGS=-j$(JOBS) R CMD build $(CURDIR) && \
	  R_LIBS=$(RLIB) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Tova_*.tar.gz
	@if grep -q '^Status:.*WARNING' $(BUILD)/check/Tova.Rcheck/00check.log; then \
	  echo "check: R CMD check reported a WARNING (see $(BUILD)/check/Tova.Rcheck/00check.log)"; \
	  exit 1; fi

# Every C++ file under src/ tests/ bench/ fuzz/ formatted as .clang-format says.
FORMAT_FILES = $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null)
format-check:
	@clang-format --dry-run -Werror $(FORMAT_FILES) && \
	  echo "format-check: $(words $(FORMAT_FILES)) files as .clang-format says"

bench:
	bash tools/install-deps.sh bench
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DTOVA_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(BUILD)/bench/tova_bench --benchmark_counters_tabular=true $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) example-output Tova.Rcheck Tova_*.tar.gz
	find src -name '*.o' -delete -o -name '*.so' -delete
