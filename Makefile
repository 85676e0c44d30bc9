# Everything bootstraps itself: a virtual environment with pinned packages,
# then an in-place build of the extension and the Java jars.
#
# Two locks hold the two ends of pyproject.toml's ranges: requirements.txt the oldest releases, for
# 3.10; requirements-newest.txt today's, for 3.11 and later. LOCK picks another one.
#
# PYTHON picks the interpreter (python3.10 by default): a name on PATH or a path; a name that does
# not run (a pyenv shim of another version, say) is looked for under pyenv, /usr and the folder
# tools/sid-python fills. Each version has its own venv and build folder; 3.10 keeps .venv and build.

PYTHON  ?= python3.10
# The X.Y wanted: the interpreter's own, else the one its name says.
PYVER   := $(shell $(PYTHON) -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || \
             echo '$(notdir $(PYTHON))' | sed -n 's/^python\(3\.[0-9][0-9]*\)$$/\1/p')
SID_PYTHONS := $(or $(POC_PYTHON_CACHE),$(or $(XDG_CACHE_HOME),$(HOME)/.cache)/morvane-python)
PY_EXE  := $(shell for p in $(PYTHON) $$HOME/.pyenv/versions/$(PYVER).*/bin/python$(PYVER) /usr/bin/python$(PYVER) \
             /usr/local/bin/python$(PYVER) $(SID_PYTHONS)/$(PYVER)/bin/python$(PYVER); do \
             $$p -c 'import sys; assert "%d.%d" % sys.version_info[:2] == "$(PYVER)"; print(sys.executable)' 2>/dev/null && break; done)
ifeq ($(PYVER),3.10)
VENV    := .venv
BUILD   ?= build
LOCK    ?= requirements.txt
else
VENV    := .venv-$(PYVER)
BUILD   ?= build/$(PYVER)
LOCK    ?= requirements-newest.txt
endif
PY      := $(VENV)/bin/python
STAMP   := $(VENV)/.installed-$(notdir $(LOCK))
CMAKE_BUILD_TYPE ?= Release
# pytest's faulthandler fights the JVM's signal handling. The suite runs in TEST_WORKERS processes
# (0: in pytest's own); a worker that dies is reported with the test it was running. Tests marked
# `alone` (they bound how long worker processes take to stop) run afterwards, in one process: on two
# cores, parallel workers would slow them past their bounds.
TEST_WORKERS ?= 2
PYTEST  := $(PY) -m pytest -p no:faulthandler
# Runs a pytest command whose selection may hold no test (exit 5).
some    = $(1); code=$$?; test $$code -eq 0 -o $$code -eq 5 || exit $$code

.PHONY: all build test test-sanitize fuzz demo demo-distributed bench bench-doc bench-dask clean python wheel wheels test-wheels

all: build

# A stamp for each lock: another LOCK for the same venv installs that one.
$(STAMP): $(LOCK)
	@test -n "$(PY_EXE)" || { echo "$(PYTHON) not found (looked for Python $(or $(PYVER),of that name))"; exit 1; }
	test -x $(PY) || $(PY_EXE) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r $(LOCK)
	rm -f $(VENV)/.installed-*
	touch $@

build: $(STAMP)
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) -DPOC_INPLACE=ON $(CMAKE_ARGS)
	$(VENV)/bin/cmake --build $(BUILD)

test: build
	$(call some,$(PYTEST) -n $(TEST_WORKERS) -q -m "not alone" $(or $(TESTS),tests))
	$(call some,$(PYTEST) -q -m alone $(or $(TESTS),tests))

# The suite against the extension built with AddressSanitizer and UBSan, in its own build dir and
# a staged copy of the tree: the in-place extension stays the normal one.
SANITIZE_BUILD ?= $(BUILD)/sanitize

test-sanitize: build
	$(VENV)/bin/cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOC_SANITIZE=ON -DPOC_INPLACE=OFF
	$(VENV)/bin/cmake --build $(SANITIZE_BUILD) --target PythonObservationCollection
	$(call some,$(PY) tests/scripts/sanitize.py $(SANITIZE_BUILD) -n $(TEST_WORKERS) -q -m "not alone" $(or $(TESTS),tests))
	$(call some,$(PY) tests/scripts/sanitize.py $(SANITIZE_BUILD) -q -m alone $(or $(TESTS),tests))

# Coverage-guided fuzzing of construction and unpickling (tests/fuzz/): the extension built by clang
# with libFuzzer's coverage and ASan/UBSan in a build folder of its own, the harnesses run by
# atheris from a venv of its own (requirements-fuzz.txt), FUZZ_SECONDS each, side by side.
FUZZ_VENV    := $(VENV)-fuzz
FUZZ_BUILD   ?= $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX     ?= clang++
FUZZ_STAMP   := $(FUZZ_VENV)/.installed-fuzz

$(FUZZ_STAMP): requirements-fuzz.txt requirements.txt
	@test -n "$(PY_EXE)" || { echo "$(PYTHON) not found (looked for Python $(or $(PYVER),of that name))"; exit 1; }
	test -x $(FUZZ_VENV)/bin/python || $(PY_EXE) -m venv $(FUZZ_VENV)
	$(FUZZ_VENV)/bin/python -m pip install -q --upgrade pip
	$(FUZZ_VENV)/bin/python -m pip install -q -r requirements-fuzz.txt
	touch $@

fuzz: build $(FUZZ_STAMP)
	@test -f "$$($(FUZZ_CXX) -print-resource-dir 2>/dev/null)/share/asan_ignorelist.txt" || { \
	    echo "make fuzz needs clang and its sanitizer runtimes: apt-get install -y clang libclang-rt-14-dev"; exit 1; }
	$(FUZZ_VENV)/bin/cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(FUZZ_VENV)/bin/ninja) \
	    -DPython_EXECUTABLE=$(abspath $(FUZZ_VENV)/bin/python) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOC_SANITIZE=ON -DPOC_FUZZ=ON -DPOC_INPLACE=OFF
	$(FUZZ_VENV)/bin/cmake --build $(FUZZ_BUILD) --target PythonObservationCollection
	$(FUZZ_VENV)/bin/python tests/fuzz/launch.py $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	PYTHONPATH=$(CURDIR) $(PY) examples/demo.py

# The same kind of work spread over a local cluster of Dask worker processes, one JVM each.
WORKERS ?= 2

demo-distributed: build
	PYTHONPATH=$(CURDIR) $(PY) examples/distributed.py --workers $(WORKERS)

bench: build
	$(PY) bench/run.py

# The same, its table written into this interpreter's section of docs/performance.md. BENCH_CORE
# pins it to one core (taskset), as the figures there were taken.
bench-doc: build
	BENCH_COMMAND="make bench-doc PYTHON=$(PYTHON)$(if $(BENCH_CORE), BENCH_CORE=$(BENCH_CORE))" \
	    $(if $(BENCH_CORE),taskset -c $(BENCH_CORE)) $(PY) bench/run.py --write docs/performance.md

# Worker start, stop and memory, and the distributed example on one process against 2 and 4 workers.
bench-dask: build
	PYTHONPATH=$(CURDIR) $(PY) bench/dask_workers.py --rounds 3

# Wheels, as users install the package: `make wheel` builds PYTHON's with its venv's build tools and
# repairs it with auditwheel to the manylinux tag its symbols allow (auditwheel show prints it),
# into DIST; `make wheels` does so for every supported CPython the machine has, as .ci/run finds
# them; `make test-wheels` installs each into a fresh venv without a compiler, CMake or javac and
# runs the demo and a smoke test there (tools/test-wheels). CI does not run them: they would take
# it past its time. The tools: requirements-wheels.txt.
DIST        ?= dist
WHEEL_BUILD := $(BUILD)/wheel
WHEEL_STAMP := $(VENV)/.wheel-tools
SUPPORTED   := 3.10 3.11 3.12 3.13 3.14 3.15

$(WHEEL_STAMP): requirements-wheels.txt | $(STAMP)
	$(PY) -m pip install -q -r requirements-wheels.txt
	touch $@

wheel: build $(WHEEL_STAMP)
	rm -rf $(WHEEL_BUILD) && mkdir -p $(WHEEL_BUILD)/built $(WHEEL_BUILD)/repaired $(DIST)
	$(PY) -m pip wheel -q --no-deps --no-build-isolation -w $(WHEEL_BUILD)/built .
	PATH=$(abspath $(VENV))/bin:$$PATH $(VENV)/bin/auditwheel repair -w $(WHEEL_BUILD)/repaired $(WHEEL_BUILD)/built/*.whl
	$(VENV)/bin/auditwheel show $(WHEEL_BUILD)/repaired/*.whl | tee $(WHEEL_BUILD)/show.txt
	grep -Eq '"manylinux_[0-9]+_[0-9]+_[a-z0-9_]+"' $(WHEEL_BUILD)/show.txt
	mv $(WHEEL_BUILD)/repaired/*.whl $(DIST)/

wheels:
	for v in $(SUPPORTED); do \
	    python=$$($(MAKE) -s --no-print-directory python PYTHON=python$$v 2>/dev/null || tools/sid-python $$v) \
	        || { echo "wheels: CPython $$v skipped, not to be had on this machine"; continue; }; \
	    $(MAKE) --no-print-directory wheel PYTHON=$$python DIST=$(DIST) || exit 1; \
	done

test-wheels: build
	tools/test-wheels $(DIST)

# The interpreter PYTHON names, or a failure when the machine has none: .ci/run asks.
python:
	@test -n "$(PY_EXE)" && echo $(PY_EXE)

PKG_DIR := morvane/deps/kelmora
EXT_DIR := $(PKG_DIR)/data_structures/cross_language

# Every version's build folder (the sanitized, lint and fuzz ones inside them; any of them moved
# elsewhere too), and what the in-place build copies into the tree (poc_copy_into_tree in
# CMakeLists.txt): each version's extension and the jars. The venvs stay.
IN_TREE := $(EXT_DIR)/PythonObservationCollection.*.so $(PKG_DIR)/lib/*.jar tests/java/*.jar examples/java/*.jar \
           bench/java/*.jar

clean:
	rm -rf build $(filter-out build build/%,$(BUILD) $(SANITIZE_BUILD) $(LINT_BUILD) $(FUZZ_BUILD))
	rm -f $(IN_TREE)
	rmdir $(PKG_DIR)/lib 2>/dev/null || true

# Formatting of the C++ and the Java, clang-tidy and ruff, and the extension built warning-free under
# -Werror in a build folder of its own (whose compile_commands.json clang-tidy reads). The tools:
# requirements-lint.txt.
# `make -k lint` runs every check even when one fails.
LINT_BUILD ?= $(BUILD)/lint
LINT_FLAGS := -Wall -Wextra -Wshadow -Wmissing-declarations -Werror
EXT_SRC    := $(EXT_DIR)/PythonObservationCollection
LINT_STAMP := $(VENV)/.lint-tools

.PHONY: lint lint-format lint-configure lint-warnings lint-tidy lint-python
lint: lint-format lint-warnings lint-tidy lint-python

$(LINT_STAMP): requirements-lint.txt | $(STAMP)
	$(PY) -m pip install -q -r requirements-lint.txt
	touch $@

# The Java: the hand-written classes, and in place of the templates (their @NAME@ placeholders are
# not Java) the classes CMake makes of them, in the lint build folder.
JAVA_SRC   := java tests/java examples/java bench/java

lint-format: lint-configure
	find $(EXT_SRC) -name '*.[ch]pp' | xargs $(VENV)/bin/clang-format --dry-run -Werror
	find $(JAVA_SRC) -name '*.java' | xargs $(VENV)/bin/clang-format --dry-run -Werror
	find $(LINT_BUILD)/java -name '*.java' | xargs $(VENV)/bin/clang-format --dry-run -Werror || { \
	    echo "lint-format: a generated class is misformatted: fix its template, java/host/src/**/*.java.in"; exit 1; }

lint-configure: $(LINT_STAMP)
	$(VENV)/bin/cmake -S . -B $(LINT_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) -DPOC_INPLACE=OFF \
	    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_FLAGS="$(LINT_FLAGS)" >/dev/null

lint-warnings: lint-configure
	$(VENV)/bin/cmake --build $(LINT_BUILD) --target PythonObservationCollection -- -k 0

lint-tidy: lint-configure
	find $(EXT_SRC) -name '*.cpp' | xargs -n 1 -P $$(nproc) $(VENV)/bin/clang-tidy -p $(LINT_BUILD) --quiet

lint-python: $(LINT_STAMP)
	$(VENV)/bin/ruff check .
