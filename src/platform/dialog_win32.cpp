#include "platform/dialog.h"

namespace platform {

std::optional<std::string> askForFileToOpen(void*) { return std::nullopt; }

}  // namespace platform
