// RunSettings: what a front end hands the engine when a run starts. The
// window fills it from its controls as they stand when Start is pressed; the
// batch command from its command line.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A print file that an interrupted run filed and whose outputs are still
// there as it wrote them: a resumed run takes it as filed and does not
// convert it again.
struct ResumedOutput {
    std::string Path;   // drive path, kept by pre-delete
    std::string Sha256; // as recorded (hex)
};
struct ResumedFile {
    bool Known = false;
    std::string PdfPath; // a known report's PDF (drive path), for its CSV line
    std::vector<ResumedOutput> Outputs;
};

using ResumedFiles = std::map<std::string, ResumedFile>;

struct RunSettings {
    // The limit the window's limit box starts with.
    static constexpr int32_t kDefaultLimit = 1000;

    std::string MdDir;                  // the input directory, a drive path
    bool Limit = true;                  // stop after LimitValue files
    int32_t LimitValue = kDefaultLimit; // the limit, unless the view's LimitWanted gives one
    bool MdfSave = false;               // keep each known report's .mdf beside its PDF
    bool CreateCsv = false;             // write the volume's CSV index
    bool PreDelete = true;              // empty both output directories first
    // Threads that read, decode and name the reports and build their pages
    // while the run's own thread files them in listing order; 1 (or less):
    // everything on the run's own thread, as the window runs.
    int32_t Jobs = 1;
    // Archival PDFs (PDF/A-1b): needs a colour profile loaded into the PDF
    // writer (LoadPdfColourProfile) before the run; refused without one.
    bool PdfA = false;
    // The number of files the volume is expected to hold, given by the
    // front end for a volume the volume table does not know (0: the table's).
    int32_t ExpectedFiles = 0;
    // Where the drive table came from, for the run log ("" : not logged).
    std::string DriveTable;
    // The report fonts and colour profiles the lookups passed by, each with
    // why (another user could have put it there), for the run log.
    std::vector<std::string> PassedBy;
    // A resumed run (the command's --resume): the print files an earlier,
    // interrupted run of this volume filed, by drive path as listed. Such a
    // file is filed as it was (counted, its CSV line written, the view told
    // that it was resumed); every other is converted. Pre-delete then removes
    // only what none of them made. Empty: a run from the start.
    // Shared, not copied: a volume's records run to half a million files.
    std::shared_ptr<const ResumedFiles> Resumed;
    // The time archival pages are dated (seconds since 1970, UTC; 0: the
    // run's start): a resumed run's pages carry the interrupted run's.
    int64_t ArchivalTime = 0;
};
