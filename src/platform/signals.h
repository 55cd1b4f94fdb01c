#pragma once
// Console control events: Ctrl+C, Ctrl+Break, closing the console, log-off,
// shut-down; on POSIX SIGINT, SIGTERM and SIGHUP. On POSIX the layer also
// takes SIGTSTP and SIGCONT itself, so that a stop at the terminal (Ctrl+Z)
// gives the shell the terminal back in its own mode, and "fg" gives the
// prompt back.

namespace platform {

/// The handler gets the event type (a CTRL_*_EVENT value, or the signal
/// number on POSIX) and returns true when it handled the event and the
/// process goes on, false to let the default action end the process.
using ConsoleCtrlHandler = bool (*)(int eventType);

/// Installs the handler for the life of the process; a second call
/// replaces the handler. On POSIX call it on the main thread before any
/// other thread starts: the signals are blocked there (and so in every
/// thread started later, which inherits the mask) and delivered to a
/// handler thread of the layer's own; SIGPIPE is ignored, so a closed pipe
/// shows as a write error. A child must start with an empty signal mask
/// and SIGPIPE at its default (with posix_spawn: POSIX_SPAWN_SETSIGMASK
/// and POSIX_SPAWN_SETSIGDEF), since both survive exec. When the handler returns false the
/// default action is restored and the signal raised again, so the process
/// ends as it would have.
void installConsoleCtrlHandler(ConsoleCtrlHandler handler);

}  // namespace platform
