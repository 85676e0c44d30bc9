// Docstrings of the internal methods that have one, in the layout that
// `help()` shows (eight-space indents, as written in a class body).
#pragma once

namespace poc::docs {


// Both indents are macros rather than constants because the compiler joins only adjacent string
// literals into one array, and a named char array could not take part in that. I12 is one level
// deeper, for the description below a parameter or a return type.
#define I8 "        "
#define I12 "            "

inline constexpr const char kCalculateIatDoc[] =
    "Calculate the min and max inter-arrival-times given the list of time-ticks\n"
    "\n"
    I8 "Parameters\n"
    I8 "----------\n"
    I8 "time_ticks : list or np.ndarray\n"
    I12 "the list of time-ticks\n"
    I8;

// Shared by the two docstrings that derive a utility from a previous one. I8 and I12 inside it are
// expanded where the macro is used, not here, so both must stay defined until after the last use.
// It ends with a newline so that the next parameter can follow directly.
#define UTIL_PARAMS_HEAD                                        \
    I8 "Parameters\n"                                           \
    I8 "----------\n"                                           \
    I8 "prev_j_util : PythonObservationCollectionUtils\n"       \
    I12 "the previous PythonObservationCollection java utility\n" \
    I8 "db_time_ticks : DirectByteBuffer\n"                     \
    I12 "time-ticks in a DirectByteBuffer\n"

// Supplies no blank line before or after itself, so each user adds its own separators.
#define UTIL_RETURNS                                            \
    I8 "Returns\n"                                              \
    I8 "-------\n"                                              \
    I8 "PythonObservationCollectionUtils\n"                     \
    I12 "a new java utility based on the old utility\n"

// Parameters appear in the order of this method's row in kMethods, so a change to either one needs
// the other. The bare newline after UTIL_RETURNS gives this text a blank line before its closing
// indent.
inline constexpr const char kFromPrevDoc[] =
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

// Follows its row's order too, with position and limit after vector_len. Unlike kFromPrevDoc, it
// goes from UTIL_RETURNS straight to the closing indent, so the two texts differ in more than
// their parameters.
inline constexpr const char kGenericFromPrevDoc[] =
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

// The summary runs over two lines, and the second needs I8 like any later line.
inline constexpr const char kDbJUtilsDoc[] =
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

inline constexpr const char kDetermineDbValuesDoc[] =
    "determine how the underlying values will be stored\n"
    "\n"
    I8 "Parameters\n"
    I8 "----------\n"
    I8 "values : dict or np.ndarray or pd.Series\n"
    I12 "the underlying values\n"
    I8;

inline constexpr const char kToPandasDoc[] =
    "The observations as pandas objects: a Series of the values indexed by the ticks, or for keyed\n"
    I8 "storage a DataFrame with one column per key.\n"
    "\n"
    I8 "Typed values are not copied: the Series reads the collection's memory, and so does the index\n"
    I8 "of the ticks (without a TRS, or with the TRS of datetimes in ns). Vectors give a Series of\n"
    I8 "arrays over that memory; list storage gives its values as they are. With a TRS the index is a\n"
    I8 "DatetimeIndex of the ticks' instants. What pandas gave comes back as it came: the names, the\n"
    I8 "dtypes of the values and of the index (a datetime index's zone, unit and freq), a frame's columns.\n"
    I8;

// The order told here is that of the row's parameters: data is the (ticks, values) pair, then iat,
// trs and form. Only form may be left out, which is the "where there is any" of the text.
inline constexpr const char kFromPickleDoc[] =
    "How a pickle builds its collection again: called on the class (the collection's or a subclass)\n"
    I8 "with the pickled (ticks, values), gap bounds and TRS, and what to_pandas gives back beyond\n"
    I8 "them (names, dtypes, columns) where there is any. Values that construction does not copy are\n"
    I8 "copied first, so that the collection shares no memory with the buffers it was read from.\n"
    I8;

inline constexpr const char kArrowSchemaDoc[] =
    "The collection's Arrow schema, in a capsule 'arrow_schema': a struct of a 'time_tick' column\n"
    I8 "(int64, or timestamp[ns] with a TRS) and the value columns ('value', or one per key).\n"
    I8;

// The "or None" matches the row's ndefaults of 1, which lets a caller omit requested_schema.
inline constexpr const char kArrowArrayDoc[] =
    "The observations as one Arrow struct array: (schema capsule, array capsule). The ticks' and\n"
    I8 "numbers' buffers are the collection's own memory (a view's window through the offset), held\n"
    I8 "until the consumer releases them. requested_schema (a capsule 'arrow_schema', or None) is\n"
    I8 "honoured where it is the collection's own layout or a cast without loss; anything else raises.\n"
    I8;

// Relies on kArrowArrayDoc for the rules on requested_schema, so a change to those rules there
// changes what this text promises.
inline constexpr const char kArrowStreamDoc[] =
    "The observations as an Arrow stream of one record batch, in a capsule 'arrow_array_stream'.\n"
    I8 "requested_schema as for __arrow_c_array__.\n"
    I8;

#undef UTIL_RETURNS
#undef UTIL_PARAMS_HEAD
#undef I12
#undef I8

}  // namespace poc::docs
