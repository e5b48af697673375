# Quick start: `make run` and `make check` each do all of their own set-up.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
# CI compiles each target in batches: a third of the compiling.
UNITY := $(if $(CI),ON,OFF)
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: setup configure build check run clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake --preset dev -DHXT4_WERROR=$(WERROR) -DHXT4_UNITY=$(UNITY) >/dev/null

build: configure
	@cmake --build --preset dev -j $(JOBS)

check: build
	@ctest --preset dev -j $(JOBS)

run: build
	@bash scripts/run-examples.sh "$(SHADER)" "$(PROFILE)"

clean:
	rm -rf build
