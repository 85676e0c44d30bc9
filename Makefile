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

.PHONY: all build test demo bench clean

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

demo: build
	PYTHONPATH=$(CURDIR) $(PY) examples/demo.py

bench: build
	$(PY) bench/run.py

clean:
	rm -rf $(BUILD)
