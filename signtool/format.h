#pragma once
// The tool's texts are formatted by the suite's one printf-style formatter.
#include "platform/text_format.h"

namespace qor::sign {
using qor::format;
}  // namespace qor::sign
