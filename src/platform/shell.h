#pragma once
// Reaching outside the program without waiting: handing files and folders
// to the desktop, starting a program detached (optionally in a console
// window of its own), and telling a viewer that its file has changed.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

/// Hands a file or folder to the desktop's associations (ShellExecuteExW;
/// xdg-open, or open on macOS). An empty verb means the default action.
/// The directory is the one the opened program starts in ("" = current).
/// Returns 0, or the system error code when the hand-over fails.
unsigned long shellOpen(const std::string& verb, const std::string& file,
                        const std::string& directory);

/// A program started detached: its process id and, on Windows, the id of
/// its main thread. All zero when nothing was started.
struct DetachedProcess {
  uint32_t processId = 0;
  uint32_t threadId = 0;
  /// Keeps the identity of the process valid after it has ended, so that a
  /// recycled process id is never signalled: on POSIX the program stays a
  /// child of this one until its end has been seen. Empty on Windows, where
  /// the window is addressed instead.
  std::shared_ptr<void> identity;
};

/// Starts the command line (split by splitCommandLine; no shell) without
/// waiting and without handing it any of our handles. With newConsole it
/// runs in a console of its own (CREATE_NEW_CONSOLE; on POSIX inside a new
/// terminal emulator). shownCommandLine receives the line actually started.
/// Returns 0 and fills process, or the system error code. The started
/// program outlives this one. On POSIX its standard streams are /dev/null,
/// so it never holds our console or pipe, and it runs in a session of its
/// own. Given a process to fill, it stays our child (so that it can be told
/// things later, see sendViewerRefresh) and is reaped at the first refresh
/// or start after its end; without one it is handed to init at once.
unsigned long startDetached(const std::string& commandLine, bool newConsole,
                            DetachedProcess* process, std::string* shownCommandLine);

/// The window a viewer shows its file in: on Windows the child of class
/// "gsview_img_class" of the last top-level window of class "gsview_class"
/// of the given thread, or nullptr. Always nullptr on POSIX, where the
/// process itself is told.
void* findViewerWindow(const DetachedProcess& viewer);

/// Tells the viewer to re-read its file: posts F5 (WM_KEYDOWN, VK_F5,
/// 0xC03F0001) to the window without waiting on Windows; sends SIGHUP to
/// the process on POSIX, which can only be the viewer: a viewer that has
/// ended is reaped and told nothing. A viewer that has gone away is not
/// reported.
void sendViewerRefresh(const DetachedProcess& viewer, void* window);

}  // namespace platform
