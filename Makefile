# Everything bootstraps itself: a virtual environment with pinned packages,
# then an in-place build of the extension and the Java jars.

PYTHON ?= $(shell for p in python3.10 $$HOME/.pyenv/versions/3.10*/bin/python3.10 /usr/bin/python3.10 /usr/local/bin/python3.10; do \
             $$p -c 'import sys; assert sys.version_info[:2] == (3, 10)' 2>/dev/null && { echo $$p; break; }; done)
VENV    := .venv
PY      := $(VENV)/bin/python
STAMP   := $(VENV)/.installed
BUILD   ?= build
CMAKE_BUILD_TYPE ?= Release
PYTEST  := $(PY) -m pytest -p no:faulthandler

.PHONY: all build test test-sanitize demo demo-distributed bench bench-dask clean

all: build

$(STAMP): requirements.txt
	@test -n "$(PYTHON)" || { echo "python3.10 not found"; exit 1; }
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements.txt
	touch $@

build: $(STAMP)
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) -DPOC_INPLACE=ON $(CMAKE_ARGS)
	$(VENV)/bin/cmake --build $(BUILD)

test: build
	$(PYTEST) -q tests

# The suite against the extension built with AddressSanitizer and UBSan, in its own build dir and
# a staged copy of the tree: the in-place extension stays the normal one.
SANITIZE_BUILD ?= $(BUILD)/sanitize

test-sanitize: build
	$(VENV)/bin/cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOC_SANITIZE=ON -DPOC_INPLACE=OFF
	$(VENV)/bin/cmake --build $(SANITIZE_BUILD) --target PythonObservationCollection
	$(PY) tests/scripts/sanitize.py $(SANITIZE_BUILD) -q tests

demo: build
	PYTHONPATH=$(CURDIR) $(PY) examples/demo.py

# The same kind of work spread over a local cluster of Dask worker processes, one JVM each.
WORKERS ?= 2

demo-distributed: build
	PYTHONPATH=$(CURDIR) $(PY) examples/distributed.py --workers $(WORKERS)

bench: build
	$(PY) bench/run.py

# Worker start, stop and memory, and the distributed example on one process against 2 and 4 workers.
bench-dask: build
	PYTHONPATH=$(CURDIR) $(PY) bench/dask_workers.py --rounds 3

clean:
	rm -rf $(BUILD)
