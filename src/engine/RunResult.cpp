// The mapping from how a run ended to the command's exit status.
#include "engine/RunResult.h"

RunExitStatus ExitStatusOf(const RunResult& result) {
    switch (result.Outcome) {
    case RUN_COMPLETED:
        return result.Errors > 0 || result.OutputErrors > 0 || result.CsvFailed ||
                       result.LogFailed || result.FlushFailed
                   ? EXIT_FILES_FAILED
                   : EXIT_COMPLETED;
    case RUN_TOO_MANY_ERRORS:
        return EXIT_TOO_MANY_ERRORS;
    case RUN_STOPPED:
        return EXIT_INTERRUPTED;
    case RUN_NO_EXPECTED_FILES:
        return EXIT_NO_EXPECTED_FILES;
    case RUN_REFUSED:
        return EXIT_REFUSED;
    case RUN_LOCKED:
        return EXIT_LOCKED;
    case RUN_INPUT_DIR_MISSING:
    case RUN_LIMIT_NOT_INTEGER: // the command checks its number before the run
    case RUN_NOT_STARTED:
        return EXIT_USAGE;
    }
    return EXIT_USAGE;
}

std::string LinesLeftOutText(const char* what, int32_t lines, int32_t reports) {
    return std::string(what) + ": " + std::to_string(lines) + " in " + std::to_string(reports) +
           (reports == 1 ? " report" : " reports");
}
