#pragma once
// Console control events: Ctrl+C, Ctrl+Break, closing the console, log-off,
// shut-down; on POSIX SIGINT, SIGTERM and SIGHUP.

namespace platform {

/// The handler gets the event type (a CTRL_*_EVENT value, or the signal
/// number on POSIX) and returns true when it handled the event and the
/// process goes on, false to let the default action end the process.
using ConsoleCtrlHandler = bool (*)(int eventType);

/// Installs the handler for the life of the process. On POSIX the signals
/// are blocked in every thread and delivered to a handler thread of the
/// layer's own; children get the default mask back before they start.
/// When the handler returns false the default action is restored and the
/// signal raised again, so the process ends as it would have.
void installConsoleCtrlHandler(ConsoleCtrlHandler handler);

}  // namespace platform
