// BatchArguments: the command line of quillmark-batch. Its help text and
// options, read into the run settings and the command's own switches, and
// INPUT_DIR turned into the drive path the run takes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RunResult.h"
#include "engine/RunSettings.h"

struct BatchOptions {
    RunSettings Settings;            // what the run takes (the limit off unless --limit)
    std::vector<std::string> Inputs; // every INPUT_DIR as given, run one after the other
    std::string Input;               // the INPUT_DIR of this run, as given
    bool HaveInput = false;
    bool Quiet = false;      // --quiet: errors only
    std::string Font;        // --font PATH; empty: not given
    std::string IccProfile;  // --icc-profile PATH; empty: not given
    bool DryRun = false;     // --dry-run
    std::string ReportPath;  // --report FILE; empty: not given ({volume} and {date} replaced)
    std::string ResumePath;  // --resume REPORT; empty: not given
    int32_t WaitSeconds = 0; // --wait SECONDS: how long to wait for another run's lock
    std::string ReportDate;  // the job's start date, for the report's {date}

    // --manifest: V<volume>_manifest.sha256 beside the CSV index.
    bool Manifest = false;
    // --verify REPORT: the archive checked against the report; no run. With
    // it, --outputs-only leaves the inputs out, and --drives FILE maps the
    // report's drive paths with the table in FILE.
    std::string VerifyReport;
    bool OutputsOnly = false;
    std::string DrivesFile;
};

// The --report FILE of one run: {volume} replaced by the last name of its
// INPUT_DIR (letters, digits, '.', '-' and '_' kept, any other byte '_'),
// {date} by the job's start date (YYYY-MM-DD, local time).
std::string ReportPathFor(const std::string& pattern, const std::string& input,
                          const std::string& date);

// Reads the command line into `options`. -1 when the job is to run;
// otherwise the exit status to end with (after --help or --version, or a
// wrong command line, which has been said on standard error).
int ParseArguments(int argc, char** argv, BatchOptions& options);

// The drive path of INPUT_DIR, a drive path or a host path below a mapped
// directory, as the window's directory box would hold it. -1 when found;
// otherwise the exit status to end with (said on standard error).
int ResolveInputDir(const BatchOptions& options, std::string& mdDir);

// Says on standard error what is wrong with the command line; EXIT_USAGE.
int Usage(const std::string& message);
// Says on standard error why the command ends; `code`.
int Fail(int code, const std::string& message);
