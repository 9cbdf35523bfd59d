// The model of the --report file: one type for each kind of record (the
// start, a file that pre-delete removed, a listed entry, the end), each
// with its encoder (the JSON line as the run writes it) and its decoder
// beside it, the one table of outcome names and the one format number.
//
// A decoder refuses what a run never writes: a field it does not know, a
// field of the wrong type, a text no ANSI byte stands for, and a path that
// is not where the run writes. A record names only the input directory's
// entries, the files directly in its two output directories, and the CSV
// index and the manifest beside it, each as the run spells them (a drive
// path of that volume: no "." or "..", no host path, no other drive or
// volume): that rule lives in DecodeRecord, once, so that nothing read back
// from a report (--verify, --resume) can make the program read, keep or
// delete a file elsewhere.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/RecordJson.h"

// The version of the record format, in the first record: 2 adds the drive
// mapping, the font and profile digests, the lines a page does not show,
// partial copies, "not a print file" records and the digests of the CSV
// index and the manifest. A report of a newer format is refused.
inline constexpr int kRecordFormat = 2;

// How a listed entry was filed: its "outcome" text, and the key the end
// record counts it under.
enum class Outcome { KNOWN, UNKNOWN, FAILED, SKIPPED, NOT_PRINT_FILE };
struct OutcomeName {
    Outcome Value;
    const char* Text;  // "outcome" of a file record
    const char* Count; // its key in the end record's "counts"
};
inline constexpr OutcomeName kOutcomes[] = {
    {Outcome::KNOWN, "known", "known"},
    {Outcome::UNKNOWN, "unknown", "unknown"},
    {Outcome::FAILED, "failed", "failed"},
    {Outcome::SKIPPED, "skipped", "skipped"},
    {Outcome::NOT_PRINT_FILE, "not a print file", "not_a_print_file"},
};
// The end record's count of file records with "errors", after the outcomes.
inline constexpr const char* kWithErrorsCount = "with_errors";
const char* OutcomeText(Outcome outcome);

// A SHA-256 as recorded: 64 lower-case hex digits, or none (null).
using Digest = std::optional<std::string>;

// A file of the run as a whole (the report font, the colour profile, the
// CSV index, the manifest): where it is and its digest.
struct FileDigest {
    std::optional<std::string> Path; // drive path (the index and the manifest)
    HostText Host;
    Digest Sha256;
    bool operator==(const FileDigest& o) const {
        return Path == o.Path && Host == o.Host && Sha256 == o.Sha256;
    }
};

// The report a resumed run continues.
struct ResumedFrom {
    HostText Host;
    std::string Sha256;
    bool Complete = false;
    std::optional<std::string> RunId, Started; // the interrupted run's
    bool operator==(const ResumedFrom& o) const {
        return Host == o.Host && Sha256 == o.Sha256 && Complete == o.Complete && RunId == o.RunId &&
               Started == o.Started;
    }
};

struct StartRecord {
    int Format = kRecordFormat; // 1 when the record gives none
    bool FormatGiven = true;
    std::string Version, Started;
    std::optional<std::string> RunId;
    std::string Input; // the input directory, a drive path
    HostText Host;
    std::optional<std::string> DriveTable;
    std::optional<std::vector<std::pair<std::string, HostText>>> Drives; // letter, host
    std::optional<ResumedFrom> Resumed;
    std::optional<int64_t> Volume, Expected;
    std::optional<std::string> ExpectedFrom;
    // "options": the limit (none: null), then the switches in order.
    bool HasOptions = false;
    std::optional<int64_t> Limit;
    bool Mdf = false, Csv = false, PreDelete = true;
    int64_t Jobs = 1;
    std::optional<int64_t> Wait;
    std::optional<bool> Manifest;
    std::optional<std::string> Pdf;
    bool PdfA = false;
    bool HasPdfA = false;
    std::optional<FileDigest> Font, Profile;
    bool operator==(const StartRecord& o) const;
};

// One output of a file record: what kind of file it is (told by its name
// and directory), where, and what the run wrote.
enum class OutputKind { PDF, MDF, COPY };
struct RecordOutput {
    OutputKind Kind = OutputKind::PDF;
    std::string Path;
    Digest Sha256;
    bool Partial = false; // an unknown report's copy that holds it only up to its end
    bool operator==(const RecordOutput& o) const {
        return Kind == o.Kind && Path == o.Path && Sha256 == o.Sha256 && Partial == o.Partial;
    }
};

// The kind of an output by its name: a PDF, a .mdf text, else a copy of
// the print file.
OutputKind OutputKindOfName(const std::string& path);

struct RecordError {
    std::string Path;
    int64_t OsCode = 0;
    std::string OsText;
    bool operator==(const RecordError& o) const {
        return Path == o.Path && OsCode == o.OsCode && OsText == o.OsText;
    }
};

// A listed entry of the input directory.
struct FileRecord {
    std::string Input; // drive path (only its beginning when PathCut)
    HostText Host;
    Outcome Result = Outcome::FAILED;
    bool PathCut = false;
    Digest Sha256; // the print file as read
    std::optional<int64_t> OsCode;
    std::string OsText;
    std::vector<RecordError> Errors;
    std::optional<int64_t> LinesNotConverted, LinesNotDrawn;
    bool Directory = false;
    std::vector<RecordOutput> Outputs;
    bool operator==(const FileRecord& o) const;
};

struct DeletedRecord {
    std::string Path;
    HostText Host;
    int64_t Size = 0;
    Digest Sha256;
    bool operator==(const DeletedRecord& o) const {
        return Path == o.Path && Host == o.Host && Size == o.Size && Sha256 == o.Sha256;
    }
};

struct EndRecord {
    std::string Ended;
    int64_t ExitStatus = 0;
    std::optional<FileDigest> CsvIndex, Manifest;
    std::optional<std::pair<std::string, std::string>> Refused; // check, reason
    int64_t Deleted = 0;
    bool HasDeleted = true;
    std::vector<std::pair<std::string, int64_t>> Counts; // in the table's order
    bool operator==(const EndRecord& o) const;
};

std::string EncodeStart(const StartRecord& r);
std::string EncodeDeleted(const DeletedRecord& r);
std::string EncodeFile(const FileRecord& r);
std::string EncodeEnd(const EndRecord& r);

// Where a volume's files are, as the run names them: what the path rule
// allows a record to name.
struct VolumePaths {
    std::string Input, PdfDir, UnknownDir, CsvIndex, Manifest;
    static VolumePaths Of(const std::string& mdDir);
};

// The manifest of the volume of input directory mdDir.
std::string ManifestPathOf(const std::string& mdDir);

// Whether `path` is a drive path as the run writes them: a letter, a colon,
// a backslash, and names after backslashes, none empty, "." or "..".
bool IsRunDrivePath(const std::string& path);

// One decoded line of a report.
struct Record {
    enum Kind { START, DELETED, FILE, END };
    Kind Type = FILE;
    StartRecord Start;
    DeletedRecord Deleted;
    FileRecord File;
    EndRecord End;
};

// Decodes the line of a report: the first (`volume` null) must be its start
// record; every later one is checked against the volume of that start's
// input directory. REFUSED with why (a phrase after "line N ...") when it
// is no record the run writes; NEWER when it is the start of a report of a
// format newer than kRecordFormat (its number in Start.Format).
enum class DecodeResult { DECODED, REFUSED, NEWER };
DecodeResult DecodeRecord(std::string_view line, const VolumePaths* volume, Record& record,
                          std::string& why);
// The line a record is written as.
std::string EncodeRecord(const Record& record);
