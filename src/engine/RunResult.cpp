// The mapping from how a run ended to the command's exit status.
#include "engine/RunResult.h"

// Outcome picks the status, and the error counts and failure flags are read only for a completed
// run: one stopped after three failed files still gives 130, not 4. The switch has no default, so
// a compiler that warns about unhandled enumerators can point out a new outcome that lacks a case
// here.
RunExitStatus ExitStatusOf(const RunResult& result) {
    switch (result.Outcome) {
    case RUN_COMPLETED:
        // One loss of any kind is enough: Errors 0 with OutputErrors 1 gives 4, although that file
        // counts as filed. LimitReached is not consulted, so a run that ended at its limit with
        // nothing lost gives 0.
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
    case RUN_REFUSED_REQUEST:
    case RUN_LIMIT_NOT_INTEGER: // the command checks its number before the run
    // A RunResult starts with this outcome, so one that was never filled in gives 2 rather than
    // passing for a success.
    case RUN_NOT_STARTED:
        return EXIT_USAGE;
    }
    // Reached only when Outcome holds a value without a case above; falling off the end without a
    // return would be undefined behaviour.
    return EXIT_USAGE;
}

// Only the number of reports decides the plural: 40 lines and 3 reports end in "40 in 3 reports",
// and zero gives "0 in 0 reports". `what` must not be null, since a std::string is built from it.
std::string LinesLeftOutText(const char* what, int32_t lines, int32_t reports) {
    return std::string(what) + ": " + std::to_string(lines) + " in " + std::to_string(reports) +
           (reports == 1 ? " report" : " reports");
}

// Look entries up by Status, not by position: the two agree for 0 to 6, but 130 sits at index 7.
const std::vector<ExitStatusMeaning>& ExitStatusMeanings() {
    // Built once, on the first call. Adjacent literals are joined with nothing between them, so
    // each piece carries its own trailing space.
    static const std::vector<ExitStatusMeaning> meanings = {
        {EXIT_COMPLETED, "the run completed and every file it took was converted"},
        {EXIT_TOO_MANY_ERRORS, "the tenth file that failed stopped the run (see the run log)"},
        {EXIT_USAGE,
         "wrong command line, a drive table that cannot be read or that another user can "
         "change, the input directory was not found, a named font is missing, a font named or "
         "found is damaged, no usable colour profile for --pdfa, or a --report FILE that is "
         "refused (it would overwrite another file of the run, lies in INPUT_DIR or an output "
         "directory, is no regular file, or cannot be written)"},
        {EXIT_NO_EXPECTED_FILES,
         "no files are expected for the volume of INPUT_DIR (the volume table does not list it "
         "and no --expected N was given): nothing converted"},
        {EXIT_FILES_FAILED,
         "the run completed, but files failed (Failed Files: and the !Error lines of the run "
         "log say which), a filed report lacks an output (its .mdf could not be saved: a "
         "directory in its way, a name too long, a device name such as CON.mdf), the CSV "
         "index, the manifest or the report is incomplete, the run log could not be written, or "
         "the outputs could not be flushed to disk"},
        {EXIT_REFUSED,
         "the run was refused: something it needs is missing (the report font, the right to "
         "list the input or to write the outputs, print files in the input directory), an "
         "output directory or lock file is a link, a lock file is stale, another account "
         "controls a directory the run writes in, another account's file (or a link) has the "
         "name of the CSV index's or the manifest's temporary file, or a directory has the "
         "manifest's name; nothing changed"},
        {EXIT_LOCKED,
         "another run is converting this volume, using the working directory (with --wait: "
         "still, when the wait ended) or writing the same --report FILE; nothing changed (try "
         "again when it has ended)"},
        {EXIT_INTERRUPTED,
         "the run was interrupted (Ctrl-C, SIGTERM, SIGHUP): it stopped after the file in "
         "progress, and its log says it did not reach the end"},
    };
    // The vector is static, so the reference outlives the call.
    return meanings;
}
