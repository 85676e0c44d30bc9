// What the extension relies on of the bridge beyond its public calls, in one place, as
// cpython_internals.hpp holds the interpreter's: its extension module and the types there, and
// the function behind jpype.nio's conversion. Each use checks what it finds (a type is looked up
// by name, a function compared with the one found at import); where one is missing or another,
// nothing is taken for granted of it.
#pragma once

namespace poc::jpype_internals {

inline constexpr char kModule[] = "jpype";  // the bridge, a global of the module
inline constexpr char kNio[] = "nio";       // jpype.nio
inline constexpr char kNioModule[] = "jpype.nio";
// jpype.nio's wrapping of a buffer as a Java direct buffer, a Python function over the
// extension's builtin of the same name.
inline constexpr char kConvertToDirectBuffer[] = "convertToDirectBuffer";
inline constexpr char kExtension[] = "_jpype";  // the bridge's extension module
// Its types, which bridge_type (base/java_calls.hpp) fetches: Java objects share _JObject's
// attribute lookup; a Java class holds its methods as _JMethod objects, which take the object as
// their first argument, as a bound one passes it; Java classes are _JClass objects.
inline constexpr char kJavaObject[] = "_JObject";
inline constexpr char kJavaMethod[] = "_JMethod";
inline constexpr char kJavaClass[] = "_JClass";
inline constexpr char kJavaLong[] = "_JNumberLong";  // boxed Java integers: int subclasses, compared its own way

}  // namespace poc::jpype_internals
