#pragma once
// The TeX code that records the files the document reads and swallows the
// first inclusion of an external preamble.

#include <string>
#include <string_view>

#include "control/settings.h"

/// P is "#" on an input line and "##" inside a macro body. Empty when
/// dependency detection is off and the preamble is not external.
std::string dependencyHookCode(const Settings& s, std::string_view P);
