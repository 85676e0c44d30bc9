"""Every input kept in tests/fuzz/corpus, replayed through its fuzz harness against the normal
build: what the fuzzer found once stays a regression test (see `make fuzz` in CONTRIBUTING.md).
The harnesses' own checks decide: a disagreement with the plain model or with Java fails.

tests/fuzz/findings holds the reproducers of faults found and not fixed yet (common.REPORTED):
they run with those faults unmasked and are expected to fail until the fix, which moves them
into the corpus."""
import pathlib

import pytest
from fuzz import common, construction, unpickling

FUZZ = pathlib.Path(__file__).parent / "fuzz"
HARNESSES = {"construction": construction, "unpickling": unpickling}


def inputs(folder):
    return sorted(f"{h}/{p.name}" for h in HARNESSES if (FUZZ / folder / h).is_dir()
                  for p in (FUZZ / folder / h).iterdir() if p.is_file())


@pytest.mark.filterwarnings("ignore")  # numpy's overflow warnings on the decoded inputs
@pytest.mark.parametrize("name", inputs("corpus"))
def test_corpus_input_passes_its_harness(name):
    harness, _ = name.split("/")
    HARNESSES[harness].one_input((FUZZ / "corpus" / name).read_bytes())


@pytest.mark.xfail(raises=(AssertionError, TypeError, ValueError, AttributeError), reason="reported, not fixed yet")
@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("name", inputs("findings"))
def test_finding_still_fails_its_harness(name, monkeypatch):
    monkeypatch.setattr(common, "SKIP_REPORTED", False)
    harness, _ = name.split("/")
    HARNESSES[harness].one_input((FUZZ / "findings" / name).read_bytes())
