# The two commands of the README: `make demo` and `make test`.
SHELL := /bin/bash
PY := .venv/bin/python
PIP := .venv/bin/pip
ASAN_DIR := build/asan
JOBS ?= $(shell nproc)

.PHONY: bootstrap build test test-release test-asan demo bench bench-steps kz-bench bench-transpile bench-batch bench-deps ray-deps quality models train-deps clean placeholders

bootstrap:
	@scripts/bootstrap.sh

# Builds the module (and the C++ tests) in build/release and installs the package into .venv.
build: bootstrap
	$(PIP) install -q --no-build-isolation --no-deps . -C cmake.define.KZ_BUILD_TESTS=ON \
	  -C cmake.define.KZ_BUILD_FACTORY=ON -C build.verbose=false
	cmake --build build/release --target kz_tests -j $(JOBS)

test: test-release test-asan

test-release: build
	ctest --test-dir build/release --output-on-failure -j $(JOBS)
	cd tests && ../$(PY) -m pytest -q -p no:cacheprovider .
	$(PY) -m pytest -q -p no:cacheprovider training bench

# The same tests against an AddressSanitizer + UBSan build of the module. libstdc++ is preloaded
# with the ASan runtime so that its exception interceptors find the real __cxa_throw.
test-asan: bootstrap
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_SANITIZE=ON -DKZ_BUILD_TESTS=ON \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY) > /dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)
	cd tests && ASAN_OPTIONS=detect_leaks=0:detect_odr_violation=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  PYTHONPATH=$(CURDIR)/$(ASAN_DIR) ../$(PY) -m pytest -q -p no:cacheprovider -m "not slow" .

# The demo needs the module and Qiskit alone: no C++ tests, no korvel_factory, no test dependencies.
demo:
	@KZ_EXTRAS=qiskit scripts/bootstrap.sh
	@echo "demo: building the module and installing the package into .venv (a minute or two)"
	$(PIP) install -q --no-build-isolation --no-deps . -C cmake.define.KZ_BUILD_TESTS=OFF \
	  -C cmake.define.KZ_BUILD_FACTORY=OFF -C build.verbose=false
	.venv/bin/korvel-zul tour

# The benchmarks compare with PyTorch (the [train] extra) and with Qiskit, pytket and MQT Bench
# circuits (the [bench] extra); both are installed on first use.
bench: kz-bench train-deps bench-deps ray-deps
	build/release/kz_route_bench
	$(PY) -m bench

# The C++ benchmarks (src/**/*.perf.cpp); not part of `build`, so the tests never wait for them.
kz-bench: build
	cmake --build build/release --target kz_bench kz_route_bench -j $(JOBS)

# One warm step of every stock model shape against PyTorch at batch 1 and the weight-streaming
# bound; writes reports/steps.{json,md}.
bench-steps: kz-bench train-deps
	$(PY) -m bench steps

# The end-to-end comparison alone; writes reports/transpile.{json,md,png}.
bench-transpile: build train-deps bench-deps
	$(PY) -m bench transpile

placeholders: bootstrap
	$(PY) -m training.export --placeholders

clean:
	rm -rf build

# Replays the recorded recipes (training/recipes/), into models/ or OUT=dir:
#   make models MODEL=linear_05 [OUT=dir]    one model
#   make models FAMILY=clifford [OUT=dir]    every model of a family (linear, clifford, permutation, pauli, routing)
# With MODELS or MINUTES it trains the family's models further from their committed weights instead
# (resumable): make models FAMILY=linear [MODELS=0-4] [MINUTES=20]
FAMILY ?= linear
models: build train-deps
ifneq ($(MODELS)$(MINUTES),)
	$(PY) -m training.$(FAMILY) $(if $(MODELS),--models $(MODELS)) --budget-minutes $(or $(MINUTES),20)
else
	$(PY) -m training.replay $(if $(MODEL),--model $(MODEL),--family $(FAMILY)) $(if $(OUT),--out $(OUT))
endif

# The [train] extra (PyTorch, pyzx, matplotlib) for the factory, quality reports and benchmarks.
train-deps: bootstrap
	@$(PY) -c "import torch, pyzx, matplotlib" 2>/dev/null || $(PIP) install -q $$($(PY) -c 'import tomllib; \
	  print(*tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]["train"])')

# Throughput of batch compilation on 1, 2 and all cores and on Ray; writes reports/batch.{json,md}.
bench-batch: build ray-deps
	$(PY) -m bench batch

# The [ray] extra, for batch compilation on a Ray cluster (the test deps hold it too).
ray-deps: bootstrap
	@$(PY) -c "import ray" 2>/dev/null || $(PIP) install -q $$($(PY) -c 'import tomllib; \
	  print(*tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]["ray"])')

# The [bench] extra: pytket with its Qiskit bridge, and MQT Bench's circuit generators.
bench-deps: bootstrap
	@$(PY) -c "import pytket, pytket.extensions.qiskit, mqt.bench" 2>/dev/null || $(PIP) install -q $$($(PY) -c 'import tomllib; \
	  print(*tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]["bench"])')

# Measures the trained models through the product module and renders training/reports/:
# make quality (every family) or make quality FAMILY=linear|clifford|permutation|pauli|routing
QUALITY_FAMILIES := linear clifford permutation pauli routing
quality: build train-deps
	@for family in $(if $(filter command line,$(origin FAMILY)),$(FAMILY),$(QUALITY_FAMILIES)); do \
	  $(PY) -m training.quality $$family || exit 1; done
