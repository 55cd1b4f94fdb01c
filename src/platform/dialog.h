#pragma once
// Asking the user for a file to open.

#include <optional>
#include <string>

namespace platform {

/// Shows the platform's file-open dialog: filters "All(*.*)" and
/// "Tex/Latex file (*.tex)", the second selected, the file must exist.
/// Windows: GetOpenFileNameW owned by ownerWindow. POSIX: zenity or kdialog
/// when a display is there, otherwise the path is asked for on the console.
/// nullopt when the user cancels or the dialog fails.
std::optional<std::string> askForFileToOpen(void* ownerWindow);

}  // namespace platform
