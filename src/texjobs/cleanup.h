#pragma once
// Removing what the engine, the tools and this program leave beside a
// document.

#include "control/settings.h"

/// Deletes the document's auxiliary files (in the auxiliary directory and
/// beside the document) and reports the counts. Always 0.
int cleanAuxDirectory(const Settings& s);
