"""Inputs a hostile or unlucky caller gives construction, each once the cause of a wrong collection
or a wrong refusal: every one builds what its plain form builds, or is refused naming what to change."""
import numpy as np
import pytest

from conftest import POC

VALUES = [1.0, 2.0, 3.0]


def swapped(values, dtype):
    """An array of the values in the byte order this machine does not use."""
    return np.array(values, dtype=dtype).astype(np.dtype(dtype).newbyteorder("S"))


# ---- byte-swapped numbers as ticks ----------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["f8", "u8", np.longdouble, "f4", "u4"])
def test_byte_swapped_ticks_build_what_native_ones_build(dtype):
    ticks = [0, 3, 128]
    c = POC((swapped(ticks, dtype), VALUES))
    assert c._time_ticks.tolist() == ticks
    assert (c._min_iat, c._max_iat) == (3, 125)


@pytest.mark.parametrize(("dtype", "tick", "text"), [
    ("u8", 2**63, "fit in int64: position 1 holds 9223372036854775808"),
    ("f8", 2.0**63, "fit in int64: position 1 holds 9.223372036854776e+18"),
    ("f8", np.inf, "be finite integers: position 1 holds inf"),
    ("f8", 0.5, "be integers: position 1 holds 0.5"),
])
def test_byte_swapped_ticks_are_refused_as_native_ones_are(dtype, tick, text):
    with pytest.raises(ValueError, match=f"^time ticks must {text}$".replace("+", r"\+")):
        POC((swapped([0, tick, 5], dtype), VALUES))
