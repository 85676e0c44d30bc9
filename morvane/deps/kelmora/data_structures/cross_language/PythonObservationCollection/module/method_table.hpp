// The fifty methods of the class, in namespace order.
#pragma once
#include "module/api.hpp"
#include <cstddef>

namespace poc {

struct MethodSpec {
    const char* name;
    const char* params[6];  // after self
    int nparams;
    int ndefaults;          // trailing params whose default is None
    bool varargs;           // takes *args after the params
    bool java;              // answers Java calls (passed through JOverride)
    const char* doc;        // or null
    Impl impl;
};

extern const MethodSpec kMethods[];
extern const std::size_t kMethodCount;

}  // namespace poc
