"""One fuzzer process: python tests/fuzz/run.py <harness> [libFuzzer arguments...]

launch.py starts it in the staged tree with the sanitizers' and libFuzzer's runtime preloaded,
so that libFuzzer sees the coverage of the instrumented extension. The harness modules (the
decoding) are instrumented too, so that reaching a new input form counts as coverage."""
import pathlib
import sys
import warnings

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))  # tests/, for `fuzz`

with atheris.instrument_imports(include=["fuzz"]):
    import fuzz.construction
    import fuzz.unpickling

HARNESSES = {"construction": fuzz.construction, "unpickling": fuzz.unpickling}

if __name__ == "__main__":
    warnings.simplefilter("ignore")  # numpy's overflow warnings on the decoded inputs
    # libFuzzer runs its first argument as a shell command where it starts itself again (a merge).
    itself = f"{sys.executable} {pathlib.Path(__file__).resolve()} {sys.argv[1]}"
    atheris.Setup([itself, *sys.argv[2:]], HARNESSES[sys.argv[1]].one_input)
    atheris.Fuzz()
