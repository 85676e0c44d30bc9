// The methods of the class, in namespace order (the fifty first): name, parameters after
// self, how many trailing parameters default to None, whether it takes *args,
// whether it answers Java calls, its docstring, its body.
#include "module/method_table.hpp"
#include "module/method_docs.hpp"
#include "navigation/navigation.hpp"
#include "protocol/protocol.hpp"
#include "python_face/arrow_export.hpp"
#include "python_face/python_face.hpp"
#include "store/store.hpp"

namespace poc {
namespace {
namespace nav = navigation;
namespace pro = protocol;
namespace face = python_face;
}  // namespace

// A designated initializer must name its fields in the order MethodSpec declares them, and fields
// left out take their defaults, so a row states only what differs. ndefaults counts from the end
// of params: __init__ has four parameters and 3 defaults, so data is required while iat, indexes
// and trs may be omitted; _from_pickle has four and 1, so only form may be. Rows with varargs list
// no params. Row order is part of the contract, so new methods go at the end. The header's extern
// declaration gives this const array external linkage; without that include it would be private to
// this source file.
const MethodSpec kMethods[] = {
    {.name = "__init__", .params = {"data", "iat", "indexes", "trs"}, .ndefaults = 3, .impl = store::init},
    {.name = "_calculate_iat", .params = {"time_ticks"}, .doc = docs::kCalculateIatDoc, .impl = store::calculate_iat},
    {.name = "_get_j_util_from_prev",
     .params = {"prev_j_util", "db_time_ticks", "db_values", "vector_len"},
     .doc = docs::kFromPrevDoc,
     .impl = store::get_j_util_from_prev},
    {.name = "_get_j_util_generic_from_prev",
     .params = {"prev_j_util", "db_time_ticks", "db_values", "vector_len", "position", "limit"},
     .doc = docs::kGenericFromPrevDoc,
     .impl = store::get_j_util_generic_from_prev},
    {.name = "_get_db_j_utils", .params = {"pkgs", "values"}, .doc = docs::kDbJUtilsDoc, .impl = store::get_db_j_utils},
    {.name = "_determine_db_values",
     .params = {"values"},
     .doc = docs::kDetermineDbValuesDoc,
     .impl = store::determine_db_values},
    {.name = "_j_observation", .params = {"index"}, .impl = nav::j_observation},
    {.name = "getVectorLength", .varargs = true, .java = true, .impl = pro::getVectorLength},
    {.name = "contains", .params = {"time_tick"}, .java = true, .impl = nav::contains},
    {.name = "containsAll", .params = {"time_ticks"}, .java = true, .impl = nav::containsAll},
    {.name = "iterator", .java = true, .impl = pro::iterator},
    {.name = "forEach", .params = {"action"}, .java = true, .impl = pro::forEach},
    {.name = "parallelStream", .java = true, .impl = pro::parallelStream},
    {.name = "spliterator", .java = true, .impl = pro::spliterator},
    {.name = "stream", .java = true, .impl = pro::stream},
    {.name = "toArray", .varargs = true, .java = true, .impl = pro::toArray},
    {.name = "ceiling", .params = {"time_tick"}, .java = true, .impl = nav::ceiling},
    {.name = "floor", .params = {"time_tick"}, .java = true, .impl = nav::floor},
    {.name = "headSet", .params = {"to_time_tick", "to_inclusive"}, .java = true, .impl = nav::headSet},
    {.name = "tailSet", .params = {"from_time_tick", "from_inclusive"}, .java = true, .impl = nav::tailSet},
    {.name = "descendingIterator", .java = true, .impl = pro::descendingIterator},
    {.name = "subSet",
     .params = {"from_time_tick", "from_inclusive", "to_time_tick", "to_inclusive"},
     .java = true,
     .impl = nav::subSet},
    {.name = "first", .java = true, .impl = nav::first},
    {.name = "last", .java = true, .impl = nav::last},
    {.name = "higher", .params = {"time_tick"}, .java = true, .impl = nav::higher},
    {.name = "lower", .params = {"time_tick"}, .java = true, .impl = nav::lower},
    {.name = "toTimeSeriesWithoutTRS", .impl = pro::toTimeSeriesWithoutTRS},
    {.name = "toTimeSeriesWithTRS", .params = {"trs"}, .impl = pro::toTimeSeriesWithTRS},
    {.name = "toTimeSeries", .varargs = true, .java = true, .impl = pro::toTimeSeries},
    {.name = "toCollection", .java = true, .impl = pro::toCollection},
    {.name = "toList", .java = true, .impl = pro::toList},
    {.name = "size", .java = true, .impl = pro::size},
    {.name = "isEmpty", .java = true, .impl = pro::isEmpty},
    {.name = "getTRS", .java = true, .impl = pro::getTRS},
    {.name = "isPythonBacked", .java = true, .impl = pro::isPythonBacked},
    {.name = "isDirectBuffer", .varargs = true, .java = true, .impl = pro::isDirectBuffer},
    {.name = "bufferIsDict", .java = true, .impl = pro::bufferIsDict},
    {.name = "getValueBuffer", .varargs = true, .java = true, .impl = pro::getValueBuffer},
    {.name = "getValueList", .varargs = true, .java = true, .impl = pro::getValueList},
    {.name = "getTimeTickBuffer", .java = true, .impl = pro::getTimeTickBuffer},
    {.name = "getKeys", .java = true, .impl = pro::getKeys},
    {.name = "getPythonUtil", .java = true, .impl = pro::getPythonUtil},
    {.name = "toString", .java = true, .impl = pro::toString},
    {.name = "__str__", .impl = pro::str},
    {.name = "_get_min_index", .params = {"offset"}, .impl = nav::get_min_index},
    {.name = "_get_max_index", .params = {"offset"}, .impl = nav::get_max_index},
    {.name = "_get_higher_index", .params = {"target"}, .impl = nav::get_higher_index},
    {.name = "_get_lower_index", .params = {"target"}, .impl = nav::get_lower_index},
    {.name = "_get_ceiling_index", .params = {"target"}, .impl = nav::get_ceiling_index},
    {.name = "_get_floor_index", .params = {"target"}, .impl = nav::get_floor_index},
    // Added after the fifty, so that what reads the class as it was still reads the same.
    {.name = "to_pandas", .doc = docs::kToPandasDoc, .impl = face::to_pandas},
    {.name = "__repr__", .impl = face::repr},
    {.name = "__copy__", .impl = face::copy},
    {.name = "__deepcopy__", .params = {"memo"}, .impl = face::deepcopy},
    {.name = "__reduce__", .impl = face::reduce},
    {.name = "_from_pickle",
     .params = {"data", "iat", "trs", "form"},
     .ndefaults = 1,
     .doc = docs::kFromPickleDoc,
     .impl = face::from_pickle},
    // The Arrow face, after the pandas one.
    {.name = "__arrow_c_schema__", .doc = docs::kArrowSchemaDoc, .impl = face::arrow_c_schema},
    {.name = "__arrow_c_array__",
     .params = {"requested_schema"},
     .ndefaults = 1,
     .doc = docs::kArrowArrayDoc,
     .impl = face::arrow_c_array},
    {.name = "__arrow_c_stream__",
     .params = {"requested_schema"},
     .ndefaults = 1,
     .doc = docs::kArrowStreamDoc,
     .impl = face::arrow_c_stream},
};

// Has to be computed here, where the array's bound is visible. The header declares kMethods
// without a bound, so std::size on it would not compile in a file that sees only that declaration.
// The table has no terminating row either, so a loop over it elsewhere must stop at this count.
// The value is a compile-time constant and is therefore already set when initializers in other
// source files run. It follows the table by itself: a new row raises it without an edit to this
// line.
const std::size_t kMethodCount = std::size(kMethods);
// The 59 is the fifty rows from __init__ to _get_floor_index, the six from to_pandas to
// _from_pickle, and the three Arrow ones. Adding, dropping or repeating a row stops the build
// until the number is changed as well, which makes a change to the class's set of methods a
// deliberate one. Only the count is checked: swapping two rows, or giving ceiling the body of
// floor, still compiles, so order and pairing have to be checked by eye.
static_assert(std::size(kMethods) == 59);

}  // namespace poc
