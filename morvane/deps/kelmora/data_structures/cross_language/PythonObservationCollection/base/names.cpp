#include "base/names.hpp"

namespace poc {

int intern_names() {
    for (Name* n = Name::names_made(); n; n = n->next) {
        if (n->object) continue;
        n->object = PyUnicode_InternFromString(n->text);  // kept for good, as interned names are
        if (!n->object) return -1;
    }
    return 0;
}

}  // namespace poc
