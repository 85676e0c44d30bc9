// The method table: one row per method of the class, in namespace order.
#pragma once
#include "base/function.hpp"
#include <cstddef>
#include <iterator>

namespace poc {

extern const MethodSpec kMethods[];
extern const std::size_t kMethodCount;

}  // namespace poc
