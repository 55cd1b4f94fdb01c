#pragma once
// Whether an argument that begins with "/" may be a path rather than a
// switch written the DOS way ("/help" for "-help").

namespace platform {

/// True where "/" begins absolute paths (POSIX): such an argument is read
/// as an option only when it names a known one. False on Windows, where
/// every "/x" word is a switch.
bool slashMayBeginPath();

}  // namespace platform
