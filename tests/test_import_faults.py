"""Import faults: what the module imports cannot be had; the error reaches the importer as it was
raised, with the module's "init" traceback entry, and a later import starts again and works."""
import json

import pytest

from scripts.runner import crashed, run_script

MODULE = "morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection"


@pytest.mark.parametrize("case", ["jpype", "pandas", "numpy", "host package", "interface",
                                  "decorators, module without a file", "decorators, module with a file",
                                  "decorators, not a module"])
def test_a_failed_import_reports_the_cause_and_a_later_import_works(case, tmp_path):
    proc = run_script("import_fault.py", case, cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    result = json.loads(proc.stdout.splitlines()[-1])
    assert result == {"same error": True, "error": result.get("error"), "init entry": True, "later import": True}
    if case == "interface":
        assert result["error"][:2] == ["TypeError", "Class com.veltra.research.time_series.core.utils."
                                                    "ObservationCollection is not found"]
