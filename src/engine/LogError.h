// How the run log records a failed operation: three lines, the error line
// with its code ("!Error, cannot save *.mdf file?, E=5"), the code's text
// (" ... error: Os: Access denied"), so that a reader of the log needs no
// table, and what the failure concerns (" ... path: C:\..."). Every failure
// on a file, a directory or the index is written this one way, so that the
// log reads, and is searched, alike for all of them.
#pragma once
#include <cstdint>
#include <string>

// Logs the three lines for an Os code: "<what>, E=<code>", " ... error: "
// and the code's text, " ... <label>: <subject>". `what` is the error line
// up to its code, `label` names the subject ("path", "dir", "input").
void LogError(const char* what, int32_t code, const char* label, const std::string& subject);

// The same for a code of another kind, whose text the caller gives.
void LogError(const char* what, int32_t code, const std::string& text, const char* label,
              const std::string& subject);
