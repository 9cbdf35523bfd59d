// The checks a run makes before it creates, empties or deletes anything, as
// one list in one order. The run makes each in earnest (it takes the locks,
// keeps the listing open, loads the font) and stops at the first that
// refuses, and makes its output directory and CSV index only after the
// last; the dry run makes each by looking only and names every one that
// would refuse. Both take a check's
// wording from the same place, so they cannot disagree on what refuses a
// run or why.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/RunResult.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"

class CFileList;
class COsLock;
class RunSink;

// What one check found.
struct CheckResult {
    bool Passes = true;
    RunOutcome Refusal = RUN_REFUSED; // when it does not pass
    std::string Detail;               // what was looked at, and why it refuses when it does
    std::string LogLine;              // the run log's line of a refusal ("Error, ...?")
    std::string LogMore; // a line the log adds after the refusal's detail, in words ("" : none)
    std::string Status;  // the status text of a refusal
    bool OperatorMustAct = false;
    std::string Advice; // what the operator can do about a refusal ("" : nothing to add)
};

// What the checks look at and, in a real run, keep.
struct CheckPlace {
    const RunSettings* Settings = nullptr;
    const RunState* State = nullptr; // MdDir, PdfDir, UnknownDir
    std::string LogPath;             // the run log's drive path; "" without one
    bool Dry = false;                // look only
    std::string Holder;              // what a real run writes into its lock files
    CFileList* List = nullptr;       // the input listing, opened by its check
    COsLock* WorkLock = nullptr;
    COsLock* VolumeLock = nullptr;
    bool Listed = false;        // the listing opened
    int32_t PrintFiles = 0;     // counted by the print-file check (a real run stops at the first)
    bool PdfDirMissing = false; // the PDF directory is to be made (MakeRunOutputs)
};

struct RunCheck {
    std::string Name; // as the dry run names it
    std::function<CheckResult(CheckPlace& place)> Make;
    // Whether the run makes this check at all (empty: always).
    std::function<bool(const CheckPlace& place)> Applies;
    // A check that makes its file for the run (a sink's `making` check): the
    // run makes it only after MakeRunOutputs.
    bool Makes = false;
};

// Every check, in the order the run makes them: the run's own up to the
// report font, the sinks' checks that only look, the run's output
// directories, then the sinks' checks that make their files (each group in
// the order of `sinks`; see RunSink::AddChecks).
std::vector<RunCheck> RunChecks(const std::vector<RunSink*>& sinks);

// For the checks of a sink: a check that passes, having looked at `detail`;
// one that refuses (the run log's line, the detail, the status text).
CheckResult CheckPasses(const std::string& detail);
CheckResult CheckRefuses(const std::string& logLine, const std::string& detail,
                         const std::string& status, bool operatorMustAct = false,
                         RunOutcome refusal = RUN_REFUSED);
// A path with the text of an Os code: "C:\x (Os: Access denied)".
std::string CheckWithOsText(const std::string& path, int32_t code);
// Whether new files can be made in `dir`: by making one, or (dry) by the
// host's permission check. 0 or the Os code.
int32_t CheckWritable(const CheckPlace& place, const std::string& dir);
// The check of a directory the run makes files in, whoever owns it: no
// other account may replace what the run makes there. `what` names it in a
// refusal ("the report's directory").
CheckResult CheckNotOpenToAll(const std::string& dir, const std::string& what);

// What a run makes once every check that only looks has passed, so that a
// refused run has made nothing: the PDF directory when it is missing (the
// sinks' checks that make their files come after it; when one refuses, a
// PDF directory made here is removed again, see RemoveRunOutputs). Refused
// with the PDF directory check's words when it cannot be made.
CheckResult MakeRunOutputs(CheckPlace& place, bool& made);
void RemoveRunOutputs(CheckPlace& place, bool made);

// The lock files a run takes: the working directory's (beside its run log)
// and the volume's (beside its output directories).
std::string WorkLockPath(const char* logPath);
std::string VolumeLockPath(const std::string& mdDir);
