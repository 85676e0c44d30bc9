// The host's names, written once: the Python package the extension belongs to and walks at each
// use, the class it registers, and the Java classes of the host's packages it builds, finds or
// recognises. The names compose (a module's full name, a path under the packages), hence the
// literals' macros.
#pragma once
#include <Python.h>
#include <cstring>

#define POC_HOST_ROOT "morvane"
#define POC_HOST_DEPS "deps"
#define POC_HOST_KELMORA "kelmora"
#define POC_HOST_PACKAGE POC_HOST_ROOT "." POC_HOST_DEPS "." POC_HOST_KELMORA
#define POC_CLASS_NAME "PythonObservationCollection"
#define POC_MODULE_NAME POC_HOST_PACKAGE ".data_structures.cross_language." POC_CLASS_NAME
#define POC_UTILS_PACKAGE "time_series.core.utils.python"
#define POC_UTILS POC_CLASS_NAME "Utils"

namespace poc::host_names {

// ---- Python ----

inline constexpr char kModuleName[] = POC_MODULE_NAME;  // the extension module's full import name
inline constexpr char kModuleBaseName[] = POC_CLASS_NAME;  // its last part, named as its class
inline constexpr char kClassName[] = POC_CLASS_NAME;    // the class, a global of the module
inline constexpr char kMethodTypeName[] = POC_MODULE_NAME ".method";  // the function type of its methods
inline constexpr char kHostPackage[] = POC_HOST_PACKAGE;              // imported as the global `morvane`
// The walk from the module global to the host's Java packages: morvane.deps.kelmora.ts_context.packages.
inline constexpr char kRoot[] = POC_HOST_ROOT;
inline constexpr char kDeps[] = POC_HOST_DEPS;
inline constexpr char kKelmora[] = POC_HOST_KELMORA;
inline constexpr char kTsContext[] = "ts_context";
inline constexpr char kPackages[] = "packages";
inline constexpr char kTrs[] = "TRS";  // the host's TRS class, morvane.deps.kelmora.TRS
// A TRS's attributes: its Java TRS, and how the datetime ticks it was made for were shown (trs.py).
inline constexpr char kJTrs[] = "_j_trs";
inline constexpr char kPandasIndex[] = "_pandas_index";

// ---- Java, under the packages ----

// The interface the class implements for Java (JImplements).
inline constexpr char kInterface[] = "com.veltra.research.time_series.core.utils.ObservationCollection";
inline constexpr char kTimeSeries[] = "time_series.core.timeseries.TimeSeries";
inline constexpr char kJavaTrs[] = "time_series.core.utils.TRS";
// The utilities' package and classes: "<type>PythonObservationCollectionUtils" and
// "<type>VectorPythonObservationCollectionUtils" for each primitive type's name and "Generic"
// (list storage); one map utility over keyed storage.
inline constexpr char kUtilsPackage[] = POC_UTILS_PACKAGE;
inline constexpr char kScalarUtils[] = POC_UTILS;
inline constexpr char kVectorUtils[] = "Vector" POC_UTILS;
inline constexpr char kGeneric[] = "Generic";
inline constexpr char kGenericScalarUtils[] = "Generic" POC_UTILS;
inline constexpr char kGenericVectorUtils[] = "GenericVector" POC_UTILS;
inline constexpr char kMapUtils[] = "Map" POC_UTILS;
inline constexpr char kMapUtilsPath[] = POC_UTILS_PACKAGE ".Map" POC_UTILS;
inline constexpr char kDoubleUtilsPath[] = POC_UTILS_PACKAGE ".Double" POC_UTILS;  // the warm-up's build

// Whether a utility is one of the host's vector utilities, told by the class names the host
// fixes ("...VectorPythonObservationCollectionUtils").
inline bool is_vector_utility(PyObject* util) { return std::strstr(Py_TYPE(util)->tp_name, kVectorUtils) != nullptr; }

}  // namespace poc::host_names
