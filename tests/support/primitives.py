"""The six primitive types a collection stores in a typed block, and what Java calls each."""
from dataclasses import dataclass


@dataclass(frozen=True)
class Primitive:
    dtype: str  # numpy's name
    utility: str  # the prefix of its utility class: <utility>PythonObservationCollectionUtils
    box: str  # the class Java boxes one value in, java.lang.<box>
    buffer: str  # the class of a little-endian direct buffer of it
    view: str  # ByteBuffer's method that views bytes as this type ("" for bytes themselves)


PRIMITIVES = {p.dtype: p for p in (
    Primitive("int8", "Byte", "Byte", "java.nio.DirectByteBuffer", ""),
    Primitive("int16", "Short", "Short", "java.nio.DirectShortBufferU", "asShortBuffer"),
    Primitive("int32", "Int", "Integer", "java.nio.DirectIntBufferU", "asIntBuffer"),
    Primitive("int64", "Long", "Long", "java.nio.DirectLongBufferU", "asLongBuffer"),
    Primitive("float32", "Float", "Float", "java.nio.DirectFloatBufferU", "asFloatBuffer"),
    Primitive("float64", "Double", "Double", "java.nio.DirectDoubleBufferU", "asDoubleBuffer"),
)}

DTYPES = tuple(PRIMITIVES)
