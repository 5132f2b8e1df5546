# Convenience targets.  `make demo` builds the program and runs a default
# analysis of the bundled sunfish data; `make check` builds the 64-bit and the
# 32-bit program and runs every test in both, and again in a 64-bit build
# with the address and undefined-behaviour sanitizers; `make fuzz` runs every
# fuzz target of the readers for FUZZ_SECONDS seconds each (clang needed).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD32 ?= build32
BUILDSAN ?= build-asan
BUILDMPI ?= build-mpi
BUILDFUZZ ?= build-fuzz
BUILDR ?= build-r
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = data tree weights dialogue
# The dialogue target works in a scratch directory of its own: every path
# handed to the fuzz targets is absolute.
FUZZDIR = $(abspath $(BUILDFUZZ))

# A sanitizer report ends its process with a failing status and is written
# to a file under $(SANLOGS), so that a report from any process of the run --
# a death test's child, a run of the program whose status a test does not look
# at -- fails `make check` and is shown.
SANLOGS = $(abspath $(BUILDSAN))/sanitizer-logs
SANITIZE_ENV = \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:log_path=$(SANLOGS)/asan \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(SANLOGS)/ubsan \
  LSAN_OPTIONS=log_path=$(SANLOGS)/lsan

.PHONY: all demo check bench build build32 build-sanitize build-mpi fuzz clean \
        deps-demo deps-check deps-r r-install r-check r-test

all: build

# The builds are the presets of CMakePresets.json (release, m32, sanitize).
# The tests are asked for by name: a demo before left the build without them.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DONDREL_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build32:
	cmake -S . -B $(BUILD32) -DCMAKE_BUILD_TYPE=Release -DONDREL_M32=ON -DONDREL_TESTS=ON >/dev/null
	cmake --build $(BUILD32) -j $(JOBS)

# What the machine lacks of the packages the build needs (Debian).
deps-demo:
	@tools/install-deps.sh demo

deps-check:
	@tools/install-deps.sh check

# The demo needs the program only: the tests are neither configured (their
# GoogleTest is not among the demo's packages) nor built.
demo: deps-demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DONDREL_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target ondrel
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	cp examples/sunfish/infile examples/sunfish/intree $(BUILD)/demo/
	cd $(BUILD)/demo && printf 'C\nY\n12345\n' | ../ondrel
	@echo "---- outfile ----"
	@cat $(BUILD)/demo/outfile

# 64-bit only, built with clang, whose sanitizer runtimes honour log_path
# for every kind of report.
# A build directory configured otherwise (another compiler, no sanitizers)
# is made afresh: changing the compiler of a configured directory drops the
# other cache settings.
build-sanitize:
	@grep -qs 'ONDREL_SANITIZE:STRING=address,undefined' $(BUILDSAN)/CMakeCache.txt \
	  && grep -qs 'CMAKE_CXX_COMPILER:.*clang++' $(BUILDSAN)/CMakeCache.txt \
	  || rm -rf $(BUILDSAN)
	cmake -S . -B $(BUILDSAN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_COMPILER=clang++ -DONDREL_SANITIZE=address,undefined \
	  -DONDREL_BENCH=OFF >/dev/null
	cmake --build $(BUILDSAN) -j $(JOBS)

# The cluster build (MPI): its tests run the program under mpirun, as root
# too (CI), with more processes than cores if need be.
build-mpi:
	cmake -S . -B $(BUILDMPI) -DCMAKE_BUILD_TYPE=Release -DONDREL_MPI=ON \
	  -DONDREL_BENCH=OFF >/dev/null
	cmake --build $(BUILDMPI) -j $(JOBS)

check: deps-check
	$(MAKE) build build32 build-sanitize build-mpi
	cd $(BUILDMPI) && ctest --output-on-failure -j $(JOBS) -R '^(Cluster|Threads)\.'
	cd $(BUILD32) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if command -v Rscript >/dev/null 2>&1; then $(MAKE) r-test; \
	else echo "R is not installed: the R package's tests are not run"; fi
	@rm -rf $(SANLOGS) && mkdir -p $(SANLOGS)
	@cd $(BUILDSAN) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS); \
	status=$$?; \
	if [ -n "$$(ls -A $(SANLOGS))" ]; then \
	  cat $(SANLOGS)/*; echo "*** sanitizer reports above"; status=1; \
	fi; \
	exit $$status

# Every fuzz target for FUZZ_SECONDS seconds, starting from its seed corpus
# in fuzz/corpus/<target>; inputs found to be new are kept in
# $(BUILDFUZZ)/corpus/<target>, and an input that fails is written to
# $(BUILDFUZZ)/findings/ (run it again with the target and the file name).
fuzz:
	cmake -S . -B $(BUILDFUZZ) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_COMPILER=clang++ -DONDREL_FUZZ=ON >/dev/null
	cmake --build $(BUILDFUZZ) -j $(JOBS)
	@mkdir -p $(FUZZDIR)/findings
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZDIR)/corpus/$$t; \
	  echo "---- fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  dict=""; [ -f fuzz/$$t.dict ] && dict="-dict=$(CURDIR)/fuzz/$$t.dict"; \
	  $(FUZZDIR)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 $$dict \
	    -artifact_prefix=$(FUZZDIR)/findings/$$t- \
	    $(FUZZDIR)/corpus/$$t $(CURDIR)/fuzz/corpus/$$t; \
	done

# The R package (r/): staged with the engine's sources in $(BUILDR)/ondrel
# (tools/r-stage.sh), built into a source package, and installed into R's
# library (r-install), checked by R CMD check (r-check, which fails on an
# ERROR or a WARNING), or installed into $(BUILDR)/lib and its tests run
# against the program of $(BUILD) (r-test, part of `make check` where R is
# present).
deps-r:
	@tools/install-deps.sh r

RPKG = cd $(BUILDR) && rm -f ondrel_*.tar.gz && R CMD build --no-manual ondrel >build.log 2>&1 \
  || { cat build.log; exit 1; }

r-install: deps-r
	tools/r-stage.sh $(BUILDR)
	$(RPKG)
	cd $(BUILDR) && MAKEFLAGS=-j$(JOBS) R CMD INSTALL ondrel_*.tar.gz

r-check: deps-r build
	tools/r-stage.sh $(BUILDR)
	$(RPKG)
	cd $(BUILDR) && MAKEFLAGS=-j$(JOBS) ONDREL_PROGRAM=$(abspath $(BUILD))/ondrel \
	  R CMD check --no-manual ondrel_*.tar.gz
	@! grep -E '^Status:.*(ERROR|WARNING)' $(BUILDR)/ondrel.Rcheck/00check.log

r-test: build
	tools/r-stage.sh $(BUILDR)
	rm -rf $(BUILDR)/lib && mkdir -p $(BUILDR)/lib
	cd $(BUILDR) && MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-test-load --library=lib ondrel \
	  >install.log 2>&1 || { cat install.log; exit 1; }
	cd $(BUILDR)/ondrel/tests && ONDREL_PROGRAM=$(abspath $(BUILD))/ondrel \
	  R_LIBS=$(abspath $(BUILDR))/lib Rscript -e \
	  'library(testthat); library(ondrel); test_dir("testthat", stop_on_failure = TRUE)'

bench: build
	$(BUILD)/bench/ondrel_bench

clean:
	rm -rf $(BUILD) $(BUILD32) $(BUILDSAN) $(BUILDMPI) $(BUILDFUZZ) $(BUILDR)
