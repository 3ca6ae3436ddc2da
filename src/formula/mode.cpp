// The one place that maps a translation mode to its rules (mode.h).
#include "formula/mode.h"

namespace spirelle {

const ModeRules& FormulaTranslator::rules() const {
    return mode_ == TranslationMode::wide ? wide_rules() : canonical_rules();
}

}  // namespace spirelle
