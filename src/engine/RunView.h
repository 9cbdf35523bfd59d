// RunView: what a run tells its front end, one call for each event of the
// run. The main window and the batch command each implement what they show;
// everything else does nothing, so a view that shows only a status text
// writes only StatusChanged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ListedFile.h"
#include "engine/RunResult.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"

// One print file as the run filed it, for a view that keeps a record of
// every file (the batch command's --report).
struct FiledPrintFile {
    enum Filing { KNOWN, UNKNOWN, FAILED };
    // An output the run could not write: its drive path and the Os code.
    struct OutputError {
        std::string Path;
        int32_t Code = 0;
    };
    std::string InputPath; // drive path, as listed
    // The name as the directory listed it; where no path can hold it
    // (IsUnusableName), InputPath names another file or none.
    std::string ListedName;
    bool PathCut = false; // InputPath is only the beginning of a path too long for the listing
    Filing Result = FAILED;
    int32_t Code = 0; // 0, or the Os code of the failure
    // Drive paths of the files this file left behind: a known report's PDF
    // and .mdf, an unknown one's copies (.md, .mdf) and PDF. A failed file
    // may have left some (an unknown .md copy whose .mdf failed).
    std::vector<std::string> Outputs;
    // Every output of this file that the run could not write, whether or
    // not the file counts as failed (a known report whose .mdf was not
    // saved is still filed as known).
    std::vector<OutputError> Errors;
    // What the run read of the print file (the whole file, as loaded) and
    // wrote to each of Outputs (same order), so that a digest describes
    // exactly what was converted and filed. Valid only while FileFiled runs;
    // InputBytes is empty when the file was never read.
    std::string_view InputBytes;
    std::vector<std::string_view> OutputBytes;
    // What of the print file its outputs do not show (when it was read):
    // its raw lines after the end of the report (an empty line or a zero
    // byte ends it), and the lines of its text beyond the page's last. An
    // unknown report's copy holds the print file only up to that end:
    // PartialCopy is then its path.
    bool Read = false;
    // A file an interrupted run filed, taken as it was by a resumed run:
    // what the front end recorded of it then (RunSettings::Resumed), and
    // the digests of Outputs (OutputBytes is empty).
    const ResumedFile* Resumed = nullptr;
    int32_t LinesNotConverted = 0;
    int32_t LinesNotDrawn = 0;
    std::string PartialCopy;
};

// A file that pre-delete removed from an output directory, for a view that
// keeps a record of them (the batch command's --report).
struct DeletedFile {
    std::string Path; // drive path
    int64_t Size = 0; // bytes it held
    // What it held as the run read it just before the delete; no data when it
    // could not be read whole (too large to hold, or unreadable). Valid only
    // while FileDeleted runs.
    std::string_view Bytes;
};

class RunView {
  public:
    virtual ~RunView() = default;

    // The input directory is there, and its volume is expected to hold
    // `expectedFiles` files (0: the volume table does not know it).
    virtual void VolumeSized(int32_t expectedFiles) {}

    // The run has checked its input directory and volume and needs its
    // limit: `limit` comes in holding the settings' LimitValue, and a view
    // that holds the limit as text (the window's limit box) converts it
    // here. False when that is no integer: the view has shown why, and the
    // run ends without converting anything.
    virtual bool LimitWanted(int32_t& limit) { return true; }

    // The run passed its checks and is under way, `expectedFiles` files
    // expected (the limit's, when smaller). Pre-delete comes next.
    virtual void RunStarted(int32_t expectedFiles) {}

    // The run's status text ("Pre-deleting PDFs ... please wait!", the
    // totals at the end, a refusal); empty: none.
    virtual void StatusChanged(const std::string& text) {}

    // After every file, and once when the run starts: print files taken so
    // far, and reports filed as known and as unknown.
    virtual void Progress(int32_t processed, int32_t known, int32_t unknown) {}

    // A print file has been filed (or has failed), on the run's own thread,
    // in listing order, whatever the number of jobs.
    virtual void FileFiled(const FiledPrintFile& file) {}

    // Whether the view records every print file the run listed: a run that
    // ends before the end of its listing (a stop, the limit, too many
    // errors) then tells FileNotTaken of each print file it listed and did
    // not take, in listing order, after the last FileFiled.
    virtual bool RecordsUntaken() const { return false; }
    virtual void FileNotTaken(const ListedPrintFile& file) {}
    // Such a view also hears, in listing order among the files filed, of
    // every entry of the input directory that is not a print file (another
    // name, a directory), which the run leaves alone.
    virtual void NotPrintFile(const ListedPrintFile& entry, bool directory) {}

    // The run has filed its last file (and told FileNotTaken of the rest)
    // and still holds its locks: a view that writes a file of the run beside
    // the CSV index (the command's --manifest) puts it in place now, before
    // another run of the volume can start.
    virtual void FilingEnded() {}

    // Whether the view records every file that pre-delete removes: the run
    // then reads each before it deletes it, and tells FileDeleted.
    virtual bool RecordsDeletions() const { return false; }
    // Pre-delete has removed a file (before the run's first FileFiled).
    virtual void FileDeleted(const DeletedFile& file) {}

    // The run was refused before it touched anything; `message` says why
    // (the status text has been set already), `advice` what the operator
    // can do about it ("" when the message says all), and the run holds no
    // lock any more. With operatorMustAct the operator has to put something
    // right first (the report font, the input directory's rights): the
    // window asks for attention.
    virtual void RunRefused(const std::string& message, const std::string& advice,
                            bool operatorMustAct) {}

    // A run that had started has ended; its totals are in `result` and
    // `state` (the counters, the longest line), its status text has been set.
    virtual void RunEnded(const RunResult& result, const RunState& state) {}

    // A point where the front end may handle pending input (after every
    // file, and around pre-delete): the window lets its messages through,
    // the command redraws its bar. A view that wants the run to end early
    // calls RunEngine::RequestStop from here (or from any handler run
    // meanwhile).
    virtual void HandleInput() {}
};
