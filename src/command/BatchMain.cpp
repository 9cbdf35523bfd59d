// quillmark-batch: the batch run of the desktop program as a command, for
// servers, scripts and benchmarks. The command line is read first
// (BatchArguments), then the job runs (BatchJob), once for each INPUT_DIR.
#include "command/BatchArguments.h"
#include "command/BatchJob.h"

int main(int argc, char** argv) {
    BatchOptions options;
    const int parsed = ParseArguments(argc, argv, options);
    if (parsed >= 0) return parsed;
    return RunJobs(options);
}
