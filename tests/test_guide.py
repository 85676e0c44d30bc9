"""The guide's Python examples run as pasted, from the clone's root, and give what their comments say."""
import json
import re

from scripts.runner import ROOT, crashed, run_script

GUIDE = (ROOT / "docs" / "guide.md").read_text()
BLOCKS = re.findall(r"^```python\n(.*?)^```", GUIDE, re.S | re.M)


def block(marker):
    (found,) = [b for b in BLOCKS if marker in b]
    return found


# Each group runs in a namespace of its own, in one fresh interpreter. The Java loops come first, as
# in a fresh session: their class path entry is added before the import starts the JVM. The datetime
# round trip goes on from the opening example, whose imports it uses.
GROUPS = [[block('JClass("demo.Reader")')], [block("str(c)  "), block("zoneinfo.ZoneInfo"), block("pl.DataFrame(c)")]]
try:  # the Arrow examples go on from the polars one; DuckDB is not built for every CPython
    import duckdb  # noqa: F401
    GROUPS[1].append(block("duckdb.sql("))
    SKIPPED = []
except ImportError:
    SKIPPED = [block("duckdb.sql(")]
GROUPS[1].append(block("pl.Series("))  # a collection from polars Series, after the export's examples
# The rest are forms and fragments: the constructor's signature, a Dask cluster of four workers and
# the use of one.
FRAGMENTS = ["iat=None, indexes=None, trs=None)", "LocalCluster(", "client.scatter("]
# A comment that starts with a value claims what the line gives (prose after it is left alone).
CLAIM = re.compile(r"""#\s*((?:['"\[(\-\d]|True|False|None).*)$""")


def test_the_guides_examples_run_as_pasted_and_give_what_they_say(tmp_path):
    assert sorted(BLOCKS) == sorted([b for g in GROUPS for b in g] + [block(m) for m in FRAGMENTS] + SKIPPED)
    (tmp_path / "blocks.json").write_text(json.dumps(GROUPS))
    proc = run_script("guide_blocks.py", tmp_path / "blocks.json", cwd=ROOT, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    values = {(g, b, line): value for g, b, line, value in map(json.loads, proc.stdout.splitlines())}
    claims = {(g, b, n): m[1] for g, group in enumerate(GROUPS) for b, source in enumerate(group)
              for n, text in enumerate(source.splitlines(), 1) if (m := CLAIM.search(text))}
    assert len(claims) == 6 + (not SKIPPED) * 2
    assert {k: v for k, v in claims.items() if not v.startswith(values[k])} == {}
