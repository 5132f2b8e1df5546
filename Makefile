# Convenience targets.  `make demo` builds the program and runs a default
# analysis of the bundled sunfish data; `make check` builds the 64-bit and the
# 32-bit program and runs every test in both.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD32 ?= build32

.PHONY: all demo check bench build build32 clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build32:
	cmake -S . -B $(BUILD32) -DCMAKE_BUILD_TYPE=Release -DONDREL_M32=ON >/dev/null
	cmake --build $(BUILD32) -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	cp examples/sunfish/infile examples/sunfish/intree $(BUILD)/demo/
	cd $(BUILD)/demo && printf 'C\nY\n12345\n' | ../ondrel
	@echo "---- outfile ----"
	@cat $(BUILD)/demo/outfile

check: build build32
	cd $(BUILD32) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/ondrel_bench

clean:
	rm -rf $(BUILD) $(BUILD32)
