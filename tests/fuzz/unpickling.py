"""Unpickling: a real collection's __reduce_ex__ result, mutated as a tampered or corrupted pickle
would be, given back to its loader. What the loader accepts must hold what the mutated arguments
say (the plain model), and then answers a sequence of calls as the model does."""
import math

import numpy as np
import pandas as pd
from fuzz.common import POC, Refused, Source, build, run_calls
from fuzz.construction import IATS, TRSES

from storage_kinds import KINDS, TICKS, N


class Noted(POC):
    """A subclass with an attribute of its own: its pickle carries a state."""


DTYPES = ["int8", "int64", "uint64", "float16", "float64", ">f8", "bool", "object", "M8[ns]", "M8[s]", "U2"]


def array_change(src, a):
    how = src.int(0, 9)
    if how == 0:
        return a.astype(src.pick(DTYPES))
    if how == 1:
        return a[::-1]
    if how == 2:
        return a[:src.int(0, len(a))]
    if how == 3:
        return a[::2]
    if how == 4:
        return a.reshape(len(a), -1) if a.size else a.reshape(0, 1)
    if how == 5:
        return np.repeat(a, 2)
    if how == 6:
        frozen = a.copy()
        frozen.flags.writeable = False
        return frozen
    if how == 7:
        return a[0] if len(a) else np.asarray(0)
    if how == 8:
        return pd.Series(a.reshape(len(a), -1)[:, 0]) if len(a) else pd.Series(a)
    return a.tolist()


def change(src, old):
    """Something else where old was: a near relative of it, or a stranger."""
    if isinstance(old, np.ndarray) and src.flag():
        return array_change(src, old)
    if isinstance(old, pd.Series) and src.flag():
        return array_change(src, old.to_numpy())
    if isinstance(old, (tuple, list)) and src.flag():
        items = list(old)
        how = src.int(0, 2)
        items = items[:-1] if how == 0 else items + items[-1:] if how == 1 else items
        return list(items) if isinstance(old, tuple) else tuple(items)
    if isinstance(old, dict) and old and src.flag():
        keys = list(old)
        mine = dict(old)
        if src.flag():
            del mine[src.pick(keys)]
        else:
            mine[src.pick(["extra", b"x", 99])] = old[src.pick(keys)]
        return mine
    return src.pick([None, 0, -1, 2**63, 1.5, math.nan, "x", b"x", (), [], {}, POC, Noted, dict,
                     src.pick(IATS), src.pick(TRSES), np.zeros(3), np.array(["a"], dtype=object)])


def places(x, path=()):
    """The path of every place in nested tuples, lists and dicts (by index or key)."""
    yield path
    if isinstance(x, (tuple, list)):
        for i, e in enumerate(x):
            yield from places(e, (*path, i))
    elif isinstance(x, dict):
        for k, e in x.items():
            yield from places(e, (*path, k))


def replaced(x, path, new):
    """x with the place at path holding new; the containers on the way are copies."""
    if not path:
        return new
    head, rest = path[0], path[1:]
    if isinstance(x, dict):
        return {**x, head: replaced(x[head], rest, new)}
    items = list(x)
    items[head] = replaced(items[head], rest, new)
    return type(x)(items)


def get(x, path):
    for p in path:
        x = x[p]
    return x


def collection(src):
    """A real collection of any storage kind, with or without a TRS, maybe a view, maybe a
    subclass with state."""
    cls = src.pick([POC, Noted])
    trs = src.pick(TRSES)
    c = cls((pd.Series(TICKS), KINDS[src.pick(sorted(KINDS))]()), trs=trs)
    if src.flag():
        start = src.int(0, N)
        c = cls(c, indexes=slice(start, src.int(start, N)), trs=trs)
    if cls is Noted:
        c.note = src.pick([1, "n", [1, 2], None])
    return c


def setstate(obj, state):
    """As pickle sets a state: __setstate__, else the instance dict."""
    if hasattr(obj, "__setstate__"):
        obj.__setstate__(state)
    else:
        obj.__dict__.update(state)


def expected_args(args):
    """The model's checks of what only the loader reads: the class and the pair."""
    if len(args) not in (4, 5):
        raise Refused(TypeError, "the loader takes 4 arguments, and the form to_pandas gives back as a fifth")
    form = args[4] if len(args) == 5 else None
    if form is not None and not (type(form) is tuple and len(form) == 5 and (form[3] is None or type(form[3]) is tuple)
                                 and (form[4] is None or isinstance(form[4], pd.Index))):
        raise Refused(TypeError, "a form is None or (index name, index dtype, series name, dtypes, columns)")
    cls, data = args[0], args[1]
    if not (isinstance(cls, type) and issubclass(cls, POC)):
        raise Refused(TypeError, "not a collection's class")
    if not isinstance(data, tuple):
        raise Refused(TypeError, "the pickled data is no tuple")


def one_input(data):
    src = Source(data)
    loader, args, *state = collection(src).__reduce_ex__(src.int(0, 5))
    reduced = [args, *state]
    for _ in range(src.int(1, 3)):
        spots = [p for p in places(reduced) if p]
        spot = src.pick(spots)
        try:
            new = change(src, get(reduced, spot))
        # numpy cannot make that of it (RuntimeError: short text as datetime64)
        except (ValueError, TypeError, OverflowError, IndexError, RuntimeError):
            continue
        reduced = replaced(reduced, spot, new)
    args, *state = reduced
    if not isinstance(args, (tuple, list)):
        return
    try:
        expected_args(args)
    except Refused:
        model_args = None
    else:
        model_args = args[1], args[2], args[3]

    if model_args is None:  # the loader must refuse, whatever the pair holds
        try:
            loader(*args)
        except SystemError:
            raise
        except Exception:  # noqa: BLE001 - any refusal but a SystemError
            return
        raise AssertionError("the loader accepted arguments it must refuse")
    built = build(lambda: loader(*args), *model_args, refusals=Exception)
    if not built:
        return
    if state and state[0] is not None:
        try:
            setstate(built[0], state[0])
        except SystemError:
            raise
        except Exception:  # noqa: BLE001 - a state mutated past what pickle can set
            return
    run_calls(src, *built)
