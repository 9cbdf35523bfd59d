// RunSink: a file a run writes beside its outputs as it goes (the CSV
// index, the command's --report and --manifest). A sink hears what the run
// files, deletes and leaves untaken, in listing order on the run's own
// thread, and adds its checks to the run's one list of checks (RunChecks):
// the run makes them in earnest and the dry run by looking only, with the
// same words, so a sink can never refuse a run that its dry run let pass.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ListedFile.h"
#include "engine/RunChecks.h"
#include "engine/RunSettings.h"

// One print file as the run filed it, for a sink that keeps a record of
// every file (the batch command's --report and --manifest).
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

// A file that pre-delete removed (from an output directory, or the
// volume's earlier manifest), for a sink that keeps a record of them (the
// batch command's --report).
struct DeletedFile {
    std::string Path; // drive path
    int64_t Size = 0; // bytes it held
    // What it held as the run read it just before the delete; no data when it
    // could not be read whole (too large to hold, or unreadable). Valid only
    // while FileDeleted runs.
    std::string_view Bytes;
};

class RunSink {
  public:
    virtual ~RunSink() = default;

    // Adds the sink's checks to the run's list. Those that only look (in
    // the run as in the dry run) go to `looking`, made before the run makes
    // its first directory, so that a sink that refuses the run leaves
    // nothing changed; those that make something for the run (the file they
    // open, kept in the sink) go to `making`, made after the run's own.
    virtual void AddChecks(std::vector<RunCheck>& looking, std::vector<RunCheck>& making) {}

    // The run passed every check and holds its locks; `runId` is its id in
    // the run log. Pre-delete comes next.
    virtual void RunBegun(const std::string& runId) {}

    // Whether the sink records every file that pre-delete removes: the run
    // then reads each before it deletes it, and tells FileDeleted.
    virtual bool RecordsDeletions() const { return false; }
    // Pre-delete has removed a file (before the run's first FileFiled).
    virtual void FileDeleted(const DeletedFile& file) {}

    // A print file has been filed (or has failed), in listing order,
    // whatever the number of jobs.
    virtual void FileFiled(const FiledPrintFile& file) {}

    // Whether the sink records every entry the run listed: a run that ends
    // before the end of its listing (a stop, the limit, too many errors)
    // then tells FileNotTaken of each print file it listed and did not
    // take, in listing order, after the last FileFiled; and NotPrintFile of
    // every entry that is not a print file, among the files filed.
    virtual bool RecordsUntaken() const { return false; }
    virtual void FileNotTaken(const ListedPrintFile& file) {}
    virtual void NotPrintFile(const ListedPrintFile& entry, bool directory) {}

    // Whether the sink puts a file at `drivePath` when the run ends (the
    // --manifest sink, the manifest's name): pre-delete then leaves the
    // earlier one there for the sink to replace.
    virtual bool Replaces(const std::string& drivePath) const { return false; }

    // The run has filed its last file (and told FileNotTaken of the rest)
    // and still holds its locks: a sink puts its file in place now, before
    // another run of the volume can start.
    virtual void FilingEnded() {}
};
