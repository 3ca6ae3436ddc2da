// The one place that maps a translation mode to its rules (mode.h).
#include "formula/mode.h"

namespace spirelle {

const ModeRules& FormulaTranslator::rules() const {
    switch (mode_) {
        case TranslationMode::wide:
            return wide_rules();
        case TranslationMode::perturbed:
            return perturbed_rules();
        case TranslationMode::canonical:
            break;
    }
    return canonical_rules();
}

}  // namespace spirelle
