// RunPlan: what a run over a directory would do, found out without doing any
// of it (the batch command's --dry-run): how many print files it would take,
// what pre-delete would remove, where the outputs would go, and which of the
// run's checks would refuse it. Nothing is written: no directory, lock file,
// probe file, log line or CSV index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RunChecks.h"
#include "engine/RunResult.h"
#include "engine/RunSettings.h"

struct RunPlan {
    std::string MdDir, PdfDir, UnknownDir;
    std::string CsvIndex; // empty without CreateCsv
    std::string LogPath;  // empty when the run would not be logged
    int32_t Volume = 0;
    int32_t TableFiles = 0;    // the volume table's count for Volume (0: not in the table)
    int32_t ExpectedFiles = 0; // the volume's (or as given), capped at the limit as the run caps it
    int32_t PrintFiles = 0;    // *.md files of the listing
    int32_t WouldTake = 0;     // of them, those the limit lets the run take
    int32_t PdfDirFiles = 0;   // files pre-delete would remove (0 without PreDelete)
    int32_t UnknownDirFiles = 0;
    // The volume's earlier manifest, which pre-delete would remove with the
    // outputs it lists ("" : none, or a sink would replace it).
    std::string ManifestDeleted;

    // One of the run's checks, as the run makes them.
    struct Check {
        std::string Name;   // "input directory", "report font", ...
        bool Passes = true; // false: the run would be refused here
        std::string Detail; // what was looked at, and why it would refuse
    };
    std::vector<Check> Checks;
    // How the run would start: RUN_COMPLETED when it would, otherwise the
    // outcome of its first refusal (RUN_INPUT_DIR_MISSING,
    // RUN_NO_EXPECTED_FILES, RUN_LOCKED, RUN_REFUSED).
    RunOutcome Start = RUN_COMPLETED;
};

// The plan of a run with these settings; logPath is the run log the run
// would write (empty: none). `sinks` are the sinks the front end would
// attach to the run (the CSV index comes first, as in the run): their
// checks are made too, by looking only.
RunPlan PlanRun(const RunSettings& settings, const std::string& logPath,
                const std::vector<RunSink*>& sinks = {});
