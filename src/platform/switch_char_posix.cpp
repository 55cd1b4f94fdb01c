/*
 * Answers yes, since POSIX absolute paths begin with a slash.
 */
#include "platform/switch_char.h"

namespace platform {

bool slashMayBeginPath() { return true; }

}  // namespace platform
