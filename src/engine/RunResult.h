// RunResult: how a run ended, as both front ends read it. The window shows
// it in its status bar and counters; the command turns it into its exit
// status with RunExitStatus, the one mapping from a run's outcome to an exit
// status, which the dry run uses for the outcome a run would start with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// How a run ended (or, for the dry run, how it would start).
enum RunOutcome {
    RUN_NOT_STARTED,
    RUN_COMPLETED,         // the listing was exhausted or the limit reached
    RUN_TOO_MANY_ERRORS,   // the tenth failed file ended the loop
    RUN_STOPPED,           // RunEngine::RequestStop ended the loop
    RUN_INPUT_DIR_MISSING, // the input directory does not exist
    RUN_NO_EXPECTED_FILES, // no expected files for the volume
    RUN_LIMIT_NOT_INTEGER, // the view's limit text could not be converted
    RUN_REFUSED,           // something the run needs is missing: nothing touched
    RUN_LOCKED,            // another run holds the volume or the working directory
    // A file the front end named for the run is refused (the command's
    // --report in an output directory, say): nothing touched.
    RUN_REFUSED_REQUEST,
};

struct RunResult {
    RunOutcome Outcome = RUN_NOT_STARTED;
    int32_t Processed = 0; // print files taken from the listing
    int32_t Errors = 0;    // of them, those that failed
    // Of the files filed (not failed), those with an output the run could
    // not write (a known report's .mdf): filed and counted as the window
    // counts them, and still a loss.
    int32_t OutputErrors = 0;
    int32_t Expected = 0; // the expected file count the run used (the limit's, when smaller)
    // What of the reports filed their outputs do not show: the lines beyond
    // a plain page's last (one page per report) and the raw lines after a
    // report's end (neither in its PDF nor in its text), each with the
    // number of reports that lost any. The run log names every such report.
    int32_t LinesNotDrawn = 0;
    int32_t ReportsNotDrawnWhole = 0;
    int32_t LinesNotConverted = 0;
    int32_t ReportsNotConvertedWhole = 0;
    uint32_t ElapsedSeconds = 0;
    std::string Refusal;      // why the run was refused (RUN_REFUSED, RUN_LOCKED), in words
    std::string RefusedCheck; // the name of the check that refused it (as the dry run names it)
    std::string RunId;        // the run's id in the run log ("4242-1": process, run of the process)
    bool LimitReached = false; // the limit ended the run while the listing held more print files
    bool CsvFailed = false;    // the CSV index could not be written whole
    bool LogFailed = false;    // the run log could not be written
    bool FlushFailed = false;  // the outputs could not be flushed to stable storage
};

// The command's exit statuses (its --help and the README list them).
enum RunExitStatus {
    EXIT_COMPLETED = 0,
    EXIT_TOO_MANY_ERRORS = 1,
    EXIT_USAGE = 2,
    EXIT_NO_EXPECTED_FILES = 3,
    EXIT_FILES_FAILED = 4,
    EXIT_REFUSED = 5,
    EXIT_LOCKED = 6,
    EXIT_INTERRUPTED = 130,
};

// What each exit status means, in order: the one list that the command's
// --help prints and that its manual page and the README are checked
// against.
struct ExitStatusMeaning {
    RunExitStatus Status;
    const char* Meaning;
};
const std::vector<ExitStatusMeaning>& ExitStatusMeanings();

// The exit status of a run that ended so: a completed run is a success
// only when nothing went missing (no failed file, no output left unwritten,
// a whole CSV index and run log, outputs flushed).
RunExitStatus ExitStatusOf(const RunResult& result);

// A count of lines left out as the summary says it: "Lines not drawn: 40 in
// 1 report".
std::string LinesLeftOutText(const char* what, int32_t lines, int32_t reports);
