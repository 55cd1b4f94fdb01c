/*
 * Passes console control events to one replaceable handler, kept in an atomic because Windows
 * calls dispatch on a thread of its own.
 */
#include "platform/signals.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<ConsoleCtrlHandler> currentHandler{nullptr};

BOOL WINAPI dispatch(DWORD eventType) {
  ConsoleCtrlHandler handler = currentHandler.load();
  return handler != nullptr && handler(static_cast<int>(eventType)) ? TRUE : FALSE;
}

}  // namespace

void installConsoleCtrlHandler(ConsoleCtrlHandler handler) {
  currentHandler.store(handler);
  // The static registers dispatch once; later calls only swap the handler.
  static const bool registered = ::SetConsoleCtrlHandler(dispatch, TRUE) != FALSE;
  (void)registered;
}

}  // namespace platform
