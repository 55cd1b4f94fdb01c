#pragma once
// SyncTeX: the data that lets a PDF viewer and an editor jump between a
// place in the PDF and the source line it came from. The engine writes it
// when asked; this file says when that is, what it replaces on the command
// line, and which file names it has.

#include <string>

#include "control/settings.h"

/// The SyncTeX file endings, the form this program asks for first: the
/// uncompressed form costs least per compilation (no gzip), and the
/// viewers' SyncTeX parser reads it as well as the compressed one.
inline constexpr const char* kSynctexForms[] = {".synctex", ".synctex.gz"};
/// What the engine calls its SyncTeX file while it is writing it; renamed
/// to its real name only when complete.
inline constexpr const char* kSynctexBusySuffix = ".synctex(busy)";

/// True when a compilation of s writes SyncTeX data: the setting is on and
/// the engine writes PDF. DVI output has its viewers' own source specials.
bool writesSynctex(const Settings& s);

/// s.customArgs as an engine run passes it, followed by a blank, or ""
/// when there is nothing to pass. The default "--src-specials" is left out
/// when SyncTeX takes its place: the specials serve DVI viewers only, and
/// in PDF mode they break documents whose paragraphs begin with code that
/// reads the tokens after \leavevmode (REVTeX's title block). A value the
/// user set is passed as it stands.
std::string engineArguments(const Settings& s);

/// "-synctex=-1 " for a compilation that writes SyncTeX data, or "". Left
/// out when the user's engine arguments already choose a -synctex form.
/// It comes before those arguments on the command line, so that theirs
/// would win anyway.
std::string synctexOption(const Settings& s);
