/*
 * Shows the system's file-open dialog and returns the chosen path as UTF-8, or nullopt when
 * GetOpenFileNameW reports failure, which covers cancelling too.
 */
#include "platform/dialog.h"

#include <windows.h>
#include <commdlg.h>

namespace platform {

namespace {

std::string utf8FromWide(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size includes the terminating null: 0 means the conversion failed, 1 an empty text.
  if (size <= 1) return std::string();
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(static_cast<std::size_t>(size - 1));
  return result;
}

}  // namespace

std::optional<std::string> askForFileToOpen(void* ownerWindow) {
  wchar_t file[MAX_PATH] = L"";
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = static_cast<HWND>(ownerWindow);
  // Label and pattern alternate, each ended by a null; the literal's own final null closes the
  // list.
  dialog.lpstrFilter = L"All(*.*)\0*.*\0Tex/Latex file (*.tex)\0*.tex\0";
  dialog.nFilterIndex = 2;
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  return utf8FromWide(file);
}

}  // namespace platform
