/*
 * Holds the process's single ModuleState, constructed on the first call.
 */
#include "base/module_state.hpp"

namespace poc {

ModuleState& state() {
    static ModuleState s;
    return s;
}

}  // namespace poc
