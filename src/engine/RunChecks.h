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
#include <string>
#include <vector>

#include "engine/RunResult.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"

class CFileList;
class COsLock;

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
class CsvIndex;

struct CheckPlace {
    const RunSettings* Settings = nullptr;
    const RunState* State = nullptr; // MdDir, PdfDir, UnknownDir
    std::string LogPath;             // the run log's drive path; "" without one
    bool Dry = false;                // look only
    std::string Holder;              // what a real run writes into its lock files
    CFileList* List = nullptr;       // the input listing, opened by its check
    COsLock* WorkLock = nullptr;
    COsLock* VolumeLock = nullptr;
    CsvIndex* Csv = nullptr;    // made by its check
    bool Listed = false;        // the listing opened
    int32_t PrintFiles = 0;     // counted by the print-file check (a real run stops at the first)
    bool PdfDirMissing = false; // the PDF directory is to be made (MakeRunOutputs)
};

struct RunCheck {
    const char* Name; // as the dry run names it
    CheckResult (*Make)(CheckPlace& place);
    // Whether the run makes this check at all (null: always).
    bool (*Applies)(const CheckPlace& place) = nullptr;
};

// Every check, in the order the run makes them.
const std::vector<RunCheck>& RunChecks();

// What a run makes once every check has passed, so that a refused run has
// made nothing: the PDF directory when it is missing, then the CSV index's
// temporary file when the run writes one. Refused with the words of the
// check concerned (`check`, its name) when either cannot be made (a PDF
// directory made here is then removed again).
CheckResult MakeRunOutputs(CheckPlace& place, const char*& check);

// The lock files a run takes: the working directory's (beside its run log)
// and the volume's (beside its output directories).
std::string WorkLockPath(const char* logPath);
std::string VolumeLockPath(const std::string& mdDir);
