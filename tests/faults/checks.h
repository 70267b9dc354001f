// The invariants every swept run is held to, and the file checks the
// workloads share.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sweep.h"

namespace faults {

std::string Slurp(const std::string& path);
void Spit(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// The invariants of every run: it ended by itself in time, no signal it
// did not ask for killed it, the terminal and the line were handed back
// as found, and it left no process behind.
void CheckCommon(const Run& run, std::vector<std::string>& broken);

// A file the run may leave as it was or replace whole, never anything
// else: `before` ("" with `existed` false: it was not there) or one of
// `whole` (the forms a whole new file takes).
void CheckUnchangedOrWhole(const Run& run, const std::string& name, bool existed, const std::string& before,
                           const std::vector<std::string>& whole, std::vector<std::string>& broken);

// The regular files below dir, by path relative to it, with their bytes.
std::map<std::string, std::string> FilesUnder(const std::string& dir);

// True when `text` is whole lines each ended by CR LF (empty is whole).
bool WholeCrLfLines(const std::string& text);
// The lines of a CR LF text, without their ends.
std::vector<std::string> CrLfLines(const std::string& text);
// The status lines of an activity log (" MM/DD/YYYY HH:MM:SS text"), the
// texts after their stamps.
std::set<std::string> StatusLines(const std::string& log);

// The injected calls of the run that touched a file whose path ends in
// one of `names` (a failed open of it, or a failed call on its descriptor).
bool HitAny(const Run& run, const std::vector<std::string>& names);

// When a fault lost work (`what`, empty when none was lost) it must be
// said (`said`) and the program's status must not claim success
// (`status_fails`).
void CheckLostWorkSaid(const std::string& what, bool said, bool status_fails, std::vector<std::string>& broken);

}  // namespace faults
