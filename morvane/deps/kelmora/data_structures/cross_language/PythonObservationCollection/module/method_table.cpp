#include "module/method_table.hpp"
#include "navigation/navigation.hpp"
#include "protocol/protocol.hpp"
#include "store/store.hpp"

namespace poc {
namespace {

#define I8 "        "
#define I12 "            "

constexpr const char kCalculateIatDoc[] =
    "Calculate the min and max inter-arrival-times given the list of time-ticks\n"
    "\n"
    I8 "Parameters\n"
    I8 "----------\n"
    I8 "time_ticks : list or np.ndarray\n"
    I12 "the list of time-ticks\n"
    I8;

#define UTIL_PARAMS_HEAD                                        \
    I8 "Parameters\n"                                           \
    I8 "----------\n"                                           \
    I8 "prev_j_util : PythonObservationCollectionUtils\n"       \
    I12 "the previous PythonObservationCollection java utility\n" \
    I8 "db_time_ticks : DirectByteBuffer\n"                     \
    I12 "time-ticks in a DirectByteBuffer\n"

#define UTIL_RETURNS                                            \
    I8 "Returns\n"                                              \
    I8 "-------\n"                                              \
    I8 "PythonObservationCollectionUtils\n"                     \
    I12 "a new java utility based on the old utility\n"

constexpr const char kFromPrevDoc[] =
    "get the new java utility from the previous java utility backed by a DirectByteBuffer\n"
    "\n"
    UTIL_PARAMS_HEAD
    I8 "db_values : DirectByteBuffer\n"
    I12 "values in a DirectByteBuffer\n"
    I8 "vector_len : int\n"
    I12 "the vector length if one exists\n"
    "\n"
    UTIL_RETURNS
    "\n"
    I8;

constexpr const char kGenericFromPrevDoc[] =
    "get the new java utility from the previous java utility backed by an ArrayList\n"
    "\n"
    UTIL_PARAMS_HEAD
    I8 "db_values : ArrayList\n"
    I12 "values in an ArrayList\n"
    I8 "vector_len : int\n"
    I12 "the vector length if one exists\n"
    I8 "position : int\n"
    I12 "the pointer to the start of the arraylist for this view\n"
    I8 "limit : int\n"
    I12 "the pointer to the end of the arraylist for this view\n"
    "\n"
    UTIL_RETURNS
    I8;

constexpr const char kDbJUtilsDoc[] =
    "For a collection of values, determine the underlying storage (DirectByteBuffer/ArrayList), java utility,\n"
    I8 "underlying values (if flattened), and vector length\n"
    "\n"
    I8 "Parameters\n"
    I8 "----------\n"
    I8 "pkgs : java package\n"
    I12 "pointer to the package the holds all java/python utilities in Java\n"
    I8 "values : np.ndarray or pd.Series\n"
    I12 "the underlying values\n"
    "\n"
    I8 "Returns\n"
    I8 "-------\n"
    I8 "tuple\n"
    I12 "the underlying storage (DirectByteBuffer/ArrayList), java utility, underlying values (if flattened),\n"
    I12 "and vector length\n"
    I8;

constexpr const char kDetermineDbValuesDoc[] =
    "determine how the underlying values will be stored\n"
    "\n"
    I8 "Parameters\n"
    I8 "----------\n"
    I8 "values : dict or np.ndarray or pd.Series\n"
    I12 "the underlying values\n"
    I8;

namespace nav = navigation;
namespace pro = protocol;

}  // namespace

// name, params after self, count, defaults, *args, Java, doc, body
const MethodSpec kMethods[] = {
    {"__init__", {"data", "iat", "indexes", "trs"}, 4, 3, false, false, nullptr, store::init},
    {"_calculate_iat", {"time_ticks"}, 1, 0, false, false, kCalculateIatDoc, store::calculate_iat},
    {"_get_j_util_from_prev", {"prev_j_util", "db_time_ticks", "db_values", "vector_len"}, 4, 0, false, false,
     kFromPrevDoc, store::get_j_util_from_prev},
    {"_get_j_util_generic_from_prev",
     {"prev_j_util", "db_time_ticks", "db_values", "vector_len", "position", "limit"}, 6, 0, false, false,
     kGenericFromPrevDoc, store::get_j_util_generic_from_prev},
    {"_get_db_j_utils", {"pkgs", "values"}, 2, 0, false, false, kDbJUtilsDoc, store::get_db_j_utils},
    {"_determine_db_values", {"values"}, 1, 0, false, false, kDetermineDbValuesDoc, store::determine_db_values},
    {"_j_observation", {"index"}, 1, 0, false, false, nullptr, nav::j_observation},
    {"getVectorLength", {}, 0, 0, true, true, nullptr, pro::getVectorLength},
    {"contains", {"time_tick"}, 1, 0, false, true, nullptr, nav::contains},
    {"containsAll", {"time_ticks"}, 1, 0, false, true, nullptr, nav::containsAll},
    {"iterator", {}, 0, 0, false, true, nullptr, pro::iterator},
    {"forEach", {"action"}, 1, 0, false, true, nullptr, pro::forEach},
    {"parallelStream", {}, 0, 0, false, true, nullptr, pro::parallelStream},
    {"spliterator", {}, 0, 0, false, true, nullptr, pro::spliterator},
    {"stream", {}, 0, 0, false, true, nullptr, pro::stream},
    {"toArray", {}, 0, 0, true, true, nullptr, pro::toArray},
    {"ceiling", {"time_tick"}, 1, 0, false, true, nullptr, nav::ceiling},
    {"floor", {"time_tick"}, 1, 0, false, true, nullptr, nav::floor},
    {"headSet", {"to_time_tick", "to_inclusive"}, 2, 0, false, true, nullptr, nav::headSet},
    {"tailSet", {"from_time_tick", "from_inclusive"}, 2, 0, false, true, nullptr, nav::tailSet},
    {"descendingIterator", {}, 0, 0, false, true, nullptr, pro::descendingIterator},
    {"subSet", {"from_time_tick", "from_inclusive", "to_time_tick", "to_inclusive"}, 4, 0, false, true, nullptr,
     nav::subSet},
    {"first", {}, 0, 0, false, true, nullptr, nav::first},
    {"last", {}, 0, 0, false, true, nullptr, nav::last},
    {"higher", {"time_tick"}, 1, 0, false, true, nullptr, nav::higher},
    {"lower", {"time_tick"}, 1, 0, false, true, nullptr, nav::lower},
    {"toTimeSeriesWithoutTRS", {}, 0, 0, false, false, nullptr, pro::toTimeSeriesWithoutTRS},
    {"toTimeSeriesWithTRS", {"trs"}, 1, 0, false, false, nullptr, pro::toTimeSeriesWithTRS},
    {"toTimeSeries", {}, 0, 0, true, true, nullptr, pro::toTimeSeries},
    {"toCollection", {}, 0, 0, false, true, nullptr, pro::toCollection},
    {"toList", {}, 0, 0, false, true, nullptr, pro::toList},
    {"size", {}, 0, 0, false, true, nullptr, pro::size},
    {"isEmpty", {}, 0, 0, false, true, nullptr, pro::isEmpty},
    {"getTRS", {}, 0, 0, false, true, nullptr, pro::getTRS},
    {"isPythonBacked", {}, 0, 0, false, true, nullptr, pro::isPythonBacked},
    {"isDirectBuffer", {}, 0, 0, true, true, nullptr, pro::isDirectBuffer},
    {"bufferIsDict", {}, 0, 0, false, true, nullptr, pro::bufferIsDict},
    {"getValueBuffer", {}, 0, 0, true, true, nullptr, pro::getValueBuffer},
    {"getValueList", {}, 0, 0, true, true, nullptr, pro::getValueList},
    {"getTimeTickBuffer", {}, 0, 0, false, true, nullptr, pro::getTimeTickBuffer},
    {"getKeys", {}, 0, 0, false, true, nullptr, pro::getKeys},
    {"getPythonUtil", {}, 0, 0, false, true, nullptr, pro::getPythonUtil},
    {"toString", {}, 0, 0, false, true, nullptr, pro::toString},
    {"__str__", {}, 0, 0, false, false, nullptr, pro::str},
    {"_get_min_index", {"offset"}, 1, 0, false, false, nullptr, nav::get_min_index},
    {"_get_max_index", {"offset"}, 1, 0, false, false, nullptr, nav::get_max_index},
    {"_get_higher_index", {"target"}, 1, 0, false, false, nullptr, nav::get_higher_index},
    {"_get_lower_index", {"target"}, 1, 0, false, false, nullptr, nav::get_lower_index},
    {"_get_ceiling_index", {"target"}, 1, 0, false, false, nullptr, nav::get_ceiling_index},
    {"_get_floor_index", {"target"}, 1, 0, false, false, nullptr, nav::get_floor_index},
};

const std::size_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 50);

}  // namespace poc
