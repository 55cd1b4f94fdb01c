/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call only measures the result, the
 * second fills a string of exactly that size.
 */
#include "platform/unicode_win32.h"

#include <windows.h>

#include <cwchar>

namespace platform {

std::string toUtf8(const wchar_t* text) {
  if (text == nullptr) return std::string();
  return toUtf8(std::wstring(text));
}

std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // With an explicit length, embedded nulls survive and n counts no terminator: a lone U+00E9
  // gives 2.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring toWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // n counts UTF-16 units, not characters: one four-byte emoji gives 2.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace platform
