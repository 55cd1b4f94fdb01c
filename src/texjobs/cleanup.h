#pragma once

/// Deletes the document's auxiliary files and reports the counts.
int cleanAuxDirectory();
