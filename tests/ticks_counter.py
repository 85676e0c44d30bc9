"""The count of ticks the searches' fast path reads, for tests that bound the work of a search.

The extension exports the counter as a C function, read here through ctypes, so that the module's
namespace holds only its own bindings.
"""
import ctypes

from conftest import poc_module

_take = ctypes.PyDLL(poc_module.__file__).poc_take_ticks_read
_take.argtypes = []
_take.restype = ctypes.c_ssize_t


def take_ticks_read():
    """The ticks the fast path has read since the last call, which starts the count again."""
    return _take()
