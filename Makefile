# Quick start: `make run` and `make check` each do all of their own set-up.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
# CI compiles each target in batches: a third of the compiling.
UNITY := $(if $(CI),ON,OFF)
# CI also optimises lightly and keeps only line tables: no dearer to compile
# than -O0 -g, and the sanitized programs the tests start run a third faster.
DEBUG_FLAGS := $(if $(CI),-Og -g1,-g)
# The unit tests' own sources (macro-heavy, run once, in seconds) compile a
# third faster at -O0 and twice as fast again without the undefined-behaviour
# checks, which the code they test keeps; the programs the lit tests start
# stay as above.
UNIT_TEST_OPTIONS := $(if $(CI),-O0;-fno-sanitize=undefined,)
export CCACHE_BASEDIR := $(CURDIR)

# The dev tree is configured only when it has not been with these settings.
CONFIGURE := bash scripts/configure.sh dev -DHXT4_WERROR=$(WERROR) -DHXT4_UNITY=$(UNITY) \
  -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_FLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_FLAGS)" \
  -DHXT4_UNIT_TEST_OPTIONS="$(UNIT_TEST_OPTIONS)"

.PHONY: setup configure build check run clean

setup:
	@bash scripts/setup.sh

configure: setup
	@$(CONFIGURE)

build: configure
	@cmake --build --preset dev -j $(JOBS)

check: build
	@ctest --preset dev -j $(JOBS)

# Builds only the checker, which needs the packages but not the plug-in's
# kit. SHADER, PROFILE, ENTRY and ARGS (more options, as the shell splits
# them) choose what it checks.
run:
	@bash scripts/setup.sh --checker
	@$(CONFIGURE)
	@cmake --build --preset dev -j $(JOBS) --target shadelint
	@bash scripts/run-examples.sh "$(SHADER)" "$(PROFILE)" "$(ENTRY)" $(ARGS)

clean:
	rm -rf build
