// The batch command's --dry-run: the plan of a run (see RunPlan) printed on
// standard output, one "key: value" line each, and the exit status the run
// would start with.
#pragma once
#include <string>
#include <vector>

#include "engine/RunSettings.h"

class RunSink;

// Prints the plan of a run with these settings; logPath is the run log the
// run would write (empty: none); `sinks` the command's sinks the run would
// have (the report, the manifest), whose checks are made too. The exit
// status of BatchJob the run would start with: 0 when it would start.
int PrintDryRun(const RunSettings& settings, const std::string& logPath,
                const std::vector<RunSink*>& sinks);
