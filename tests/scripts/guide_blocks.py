"""Runs code blocks of the user's guide as a user pastes them into a fresh session, and prints the
value of each expression statement, one JSON line [group, block, line, repr] each.

    guide_blocks.py BLOCKS.json     # [[block, ...], ...]: each group in a namespace of its own
"""
import ast
import json
import sys

with open(sys.argv[1]) as f:
    groups = json.load(f)
for g, group in enumerate(groups):
    namespace = {"__name__": "__main__"}
    for b, source in enumerate(group):
        for statement in ast.parse(source).body:
            if isinstance(statement, ast.Expr):
                value = eval(compile(ast.Expression(statement.value), "<guide>", "eval"), namespace)
                print(json.dumps([g, b, statement.lineno, repr(value)]), flush=True)
            else:
                exec(compile(ast.Module([statement], []), "<guide>", "exec"), namespace)
