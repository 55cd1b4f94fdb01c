#pragma once
// UTF-8 <-> UTF-16 at the Win32 calls of the Windows backend.

#include <string>

namespace platform {

/// A UTF-16 text as UTF-8; an empty string for nullptr.
std::string toUtf8(const wchar_t* text);
std::string toUtf8(const std::wstring& text);
/// A UTF-8 text as UTF-16 (invalid bytes become U+FFFD).
std::wstring toWide(const std::string& text);

}  // namespace platform
