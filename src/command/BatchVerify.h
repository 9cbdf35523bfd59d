// quillmark-batch --verify REPORT: the archive as it is now, checked against
// the --report file of the run that made it. Every output the report names
// must be there with the digest the run wrote, every print file with the
// digest the run read (unless --outputs-only: inputs may have been moved
// away on purpose), and the run's two output directories must hold nothing
// that no record names. Nothing is written and no lock is taken: a run may
// go on beside it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "command/BatchArguments.h"
#include "command/RecordReader.h"

// The exit statuses of --verify.
enum VerifyExitStatus {
    VERIFY_EQUAL = 0,     // every file present and equal, nothing unrecorded
    VERIFY_DIFFERS = 1,   // a file missing, changed, unreadable or unrecorded
    VERIFY_NO_REPORT = 2, // the report cannot be read, is not one, or is incomplete
};

// What is wrong with a command line that asks for --verify, beyond the
// options it takes (which the options table checks): "" when nothing is.
std::string VerifyUsageError(const BatchOptions& options);

// Verifies the archive of options.VerifyReport, printing one line per
// finding and a summary; the exit status.
int RunVerify(const BatchOptions& options);
