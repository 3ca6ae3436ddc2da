// The parameter-set writer.
#include "scenefile/writer.h"

#include <stdexcept>

namespace spirelle {

std::string write_parameter_set(const Scene& scene) { return scene.name + " {\n}\n"; }

std::string write_formula_entries(const Scene&) { return {}; }

std::string write_self_contained(const Scene& scene) {
    return write_parameter_set(scene) + write_formula_entries(scene);
}

}  // namespace spirelle
