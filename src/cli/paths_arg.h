// Turning command-line path operands into the absolute paths the index and
// the settings keep: a relative operand is taken against the current folder,
// then cleaned by the platform's path rules.
#pragma once

#include <string>

#include "base/paths.h"

namespace skimdex::cli {

std::string absolutePath(PathStyle style, const std::string& operand);

}  // namespace skimdex::cli
