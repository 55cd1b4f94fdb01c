#pragma once
// The setters: each takes the value as typed, stores what it means in the
// session's settings and prints one report line beginning with "-". They
// run on the main thread: at start-up, at the prompt and while a document
// is loaded.

#include <string>

#include "cmdline/command_id.h"

class Session;

void setIni(Session& session, const std::string& value);
void setWatch(Session& session, const std::string& value);
void setAuxDirectory(Session& session, const std::string& value);
void setInitialBuild(Session& session, const std::string& value);
void setPreamble(Session& session, const std::string& value);
void setAfterJob(Session& session, const std::string& value);
void setCustomCommand(Session& session, const std::string& value);
void setCustomArgs(Session& session, const std::string& value);
void setGsview(Session& session, const std::string& value);
void setAutoDependencies(Session& session, const std::string& value);
void setFilter(Session& session, const std::string& value);
/// "no" turns SyncTeX off; any other text turns it on.
void setSynctex(Session& session, const std::string& value);
/// settle: "no" turns it off; any other text turns it on.
void setSettle(Session& session, const std::string& value);
/// standby: "no" turns it off; any other text turns it on.
void setStandby(Session& session, const std::string& value);
/// auto, yes or no; a running watcher starts again with it.
void setPoll(Session& session, const std::string& value);

/// --allow: the document loaded next gets its preference file allowed.
void setAllowPreferenceFile(Session& session, const std::string& value);

/// Runs the setter of an option id (the same in the command-line table and
/// at the prompt). False when id names no option.
bool applyOption(Session& session, CommandId id, const std::string& value);
