#pragma once
// The messages that several parts of the program write, each written in
// one place, and the two ways a coloured message reaches the console.

#include <ostream>
#include <string>

#include "console/colours.h"
#include "control/settings.h"

/// Writes colour, text and then (with resetColour) the normal colour to os
/// under the console lock, and flushes.
void writeColoured(std::ostream& os, ColourManipulator colour, const std::string& text,
                   bool resetColour = true);

/// For the background messages and the prompt: writes colour, text and dark
/// cyan to std::cout only when the console lock can be had at once;
/// otherwise the text is dropped.
void tryPrint(ColourManipulator colour, const std::string& text);

/// The prompt written again after a build. At a terminal where the prompt
/// edits lines, the line editor owns the prompt and has drawn it again
/// below the build's output already, so nothing is written; elsewhere this
/// is tryPrint of the text in dark cyan.
void reprintPrompt(const std::string& text);

/// The bright red "You first need to load a .tex file!".
void printNoDocument();

/// True when s has a document loaded; otherwise printNoDocument() and
/// false.
bool documentThere(const Settings& s);

/// The bright red line for a program that cannot be started:
/// "CreateProcess failed (CODE) : COMMAND LINE.".
void printStartFailure(long long code, const std::string& commandLine);
