// quillmark-batch: the batch run of the desktop program as a command, for
// servers, scripts and benchmarks (see BatchJob).
#include "app/BatchJob.h"

int main(int argc, char** argv) {
    BatchJob job;
    const int parsed = job.ParseArguments(argc, argv);
    return parsed >= 0 ? parsed : job.FinishReport(job.Run());
}
