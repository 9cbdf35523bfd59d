// quillmark-batch: the batch run of the desktop program as a command, for
// servers, scripts and benchmarks. The command line is read first
// (BatchArguments), then the job runs (BatchJob), once for each INPUT_DIR,
// or the archive is checked against a report (BatchVerify).
#include "command/BatchArguments.h"
#include "command/BatchJob.h"
#include "command/BatchVerify.h"

int main(int argc, char** argv) {
    BatchOptions options;
    const int parsed = ParseArguments(argc, argv, options);
    if (parsed >= 0) return parsed;
    // --verify reads a report and the archive, and runs nothing.
    if (!options.VerifyReport.empty()) return RunVerify(options);
    return RunJobs(options);
}
