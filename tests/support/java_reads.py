"""What Java reads from a collection, in Python terms, for comparing with what it was built from."""
import jpype

# The package of the utility classes that read a collection's storage.
UTILS = "com.veltra.research.time_series.core.utils.python."


def java_name(o):
    """The Java class name of a Java object."""
    return str(o.getClass().getName())


def utility(c, key=None):
    """The simple name of the utility class reading c (or its key's values)."""
    u = c._j_util.getValueUtil(key) if key is not None else c._j_util
    return str(u.getClass().getSimpleName())


def py(v):
    """A Java value as the Python object it stands for."""
    if isinstance(v, (jpype.JString, str)):
        return str(v)
    if isinstance(v, (jpype.JClass("java.lang.Boolean"), bool)):
        return bool(v)
    if isinstance(v, float):
        return float(v)
    if isinstance(v, int):
        return int(v)
    if isinstance(v, jpype.JClass("java.util.Map")):
        return {py(k): py(x) for k, x in v.items()}
    if isinstance(v, (jpype.JArray, jpype.JClass("java.util.List"))):
        return [py(x) for x in v]
    raise TypeError(f"no Python form for {type(v)}")


def observations(obs):
    """(tick, value) pairs of Java observations."""
    return [(int(o.getTimeTick()), py(o.getValue())) for o in obs]


def java_ticks(c):
    """The ticks Java reads through the collection's utility, observation by observation."""
    util = c._j_util
    return [int(util.getObservation(i).getTimeTick()) for i in range(util.size())]


def buffer_ticks(c):
    """The ticks of the buffer Java is given."""
    buffer = c.getTimeTickBuffer()
    return [int(buffer.get(i)) for i in range(buffer.limit())]


def java_values(c):
    """The values Java reads through the collection's utility, observation by observation, as Java
    objects."""
    util = c._j_util
    return [util.getObservation(i).getValue() for i in range(util.size())]


def java_rows(c):
    """java_values in Python terms."""
    return [py(v) for v in java_values(c)]


def listed_values(c, key=None):
    """The values of the observations of toList() (or their key's), as Java objects."""
    out = []
    for o in c.toList():
        v = o.getValue()
        out.append(v.get(key) if key is not None else v)
    return out
