/*
 * Answers no, so a leading slash marks a switch here.
 */
#include "platform/switch_char.h"

namespace platform {

bool slashMayBeginPath() { return false; }

}  // namespace platform
