// The run log's three lines for a failed operation (see LogError.h).
#include "engine/LogError.h"

#include "engine/ProcessObjects.h"
#include "os/OsCodes.h"

void LogError(const char* what, int32_t code, const char* label, const std::string& subject) {
    LogError(what, code, OsErrorText(code), label, subject);
}

void LogError(const char* what, int32_t code, const std::string& text, const char* label,
              const std::string& subject) {
    Log.Write("%s, E=%d", what, code);
    Log.Write(" ... error: %s", text.c_str());
    Log.Write(" ... %s: %s", label, subject.c_str());
}
