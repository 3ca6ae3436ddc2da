// The library of the wide form of a program, which follows the canonical
// prelude: the lane types, and for every prelude function that translated
// formulas and layer functions call, a lane-wise counterpart with the same
// name and "_v" appended.
#pragma once

#include <string>
#include <vector>

namespace spirelle {

// Everything a wide program holds before its tables and layers: the whole
// canonical prelude, whose scalar functions the lane-wise ones call lane by
// lane where a vector form would round differently, then the lane types for
// `lanes` pixels per work item and the lane-wise library. `blend_functions`
// names the blend functions (blend_normal, ...) the program composites with;
// each gets a lane-wise form.
std::string wide_prelude_source(bool double_precision, int lanes,
                                const std::vector<std::string>& blend_functions);

// What the perturbed layers of a wide program call besides that library
// (the lane-wise counterparts of the perturbed prelude, complex sums, and
// the reference orbit read at each lane's own index); follows
// wide_prelude_source in programs with a perturbed layer.
std::string wide_perturbed_prelude_source(bool double_precision, int lanes);

// The lane-wise counterparts of the extended-range functions (scaling by a
// power of two per lane, diffabs_x, rebasing and renormalising); follows
// wide_perturbed_prelude_source in programs with an extended-range layer.
std::string wide_extended_prelude_source(bool double_precision, int lanes);

// What layers that skip iterations read their skip tables with; follows
// wide_perturbed_prelude_source.
std::string wide_skip_prelude_source(bool double_precision, int lanes);

}  // namespace spirelle
