// RunRecord: the batch command's --report file, one JSON Lines record per
// listed print file, between a first record (the program, the time, the
// options and the input) and a last one (the time, the counts, the exit
// status), written and flushed as each file is filed, so that a records
// department can prove later which archived PDF a run made from which print
// file: the input's drive and host paths, how it was filed, the Os code of a
// failure, every output that could not be written ("errors", also where the
// file still counts as filed), and the SHA-256 of the input as the run read
// it and of every output as the run wrote it (never from a second read,
// which could see another file than the one converted). Files the run listed
// but did not take (it ended early) get a "skipped" record at the end.
// Before the files' records, one "deleted" record for every file that
// pre-delete removed (its paths, size and the digest of what it held), so
// that the report accounts for what the run took away as well as for what it
// made. The report is written under a temporary name and renamed into place
// when complete: a report without its last record is never found under the
// name the operator gave.
//
// Drive paths are Windows ANSI text, not UTF-8: a byte of 0x80 or above is
// written as \u00XX, its Latin-1 value, like every control character; quotes
// and backslashes are escaped as JSON has them. Host paths ("host") are
// written as the host spells them: valid UTF-8 as UTF-8 JSON text; other
// bytes (or a locale whose character set is not UTF-8) as drive paths are,
// marked "host_encoding":"latin1" so that a script can tell.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/Record.h"
#include "engine/RunSink.h"

// The directory a report named `path` (a host or drive path) is written in,
// every link of it resolved: what the run's checks look at. "" when the
// path's drive is not mapped.
std::string ReportDirectory(const std::string& path);

// A file the run used or made as a whole (the report font, the colour
// profile, the CSV index): its host path and its digest from one read of it
// now (none when it cannot be read).
FileDigest FileDigestOf(const std::string& hostPath);

// The drive table in force: every drive the run can see, with its host
// directory (on Windows each drive is its own root).
std::vector<std::pair<std::string, HostText>> DriveMapping();

class RunRecord {
  public:
    RunRecord() = default;
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Files of the run the report must never be (the run log, the settings
    // file, the CSV index, the lock files): what each is, and its drive path.
    using Others = std::vector<std::pair<std::string, std::string>>;
    // Makes sure the report can be written at `path` (a host or drive path)
    // before the run starts, touching nothing: "" when it can, else why not.
    // Refused, after every link of its directory is resolved: a report that
    // would be one of `others`, or lie in the input directory mdDir or in
    // one of its output directories (pre-delete would empty it, the run
    // would take it for a print file, or it would destroy what it names).
    // With lookOnly (the dry run) the temporary file is not tried by making
    // it: only whether another run writes it, whether another account's file
    // is there, and whether the directory takes new files are looked at.
    std::string Prepare(const std::string& path, const std::string& mdDir, const Others& others,
                        bool lookOnly = false);
    bool Begun() const { return m_file != nullptr; }
    // The run started: the report is written afresh under a temporary name
    // beside its final one, its first record `startRecord` (a JSON object).
    // 0, or the errno.
    int Begin(const std::string& startRecord);
    // Begin for a run that was refused: when a report is already at the
    // path, the refused run's goes beside it, at "<path>.refused".
    int BeginRefusal(const std::string& startRecord);
    // A resumed run: the "deleted" records of the run it continues, written
    // after the first record, and the records of the files it filed, by
    // input drive path, written again for each such file the run takes.
    void CarryDeleted(const std::vector<DeletedRecord>& records) { m_carried = records; }
    void CarryFiled(const std::map<std::string, FileRecord>* records) { m_resumed = records; }
    // The report (host path) of the interrupted run this one resumes: when
    // it is this report's temporary file (FILE.partial of a killed run), it
    // is moved aside, to FILE.partial.interrupted, rather than replaced, and
    // removed only once this run's report is complete under its final name.
    void KeepUntilFinished(const std::string& hostPath) { m_keep = hostPath; }
    // The run never started: the temporary file goes, an earlier report
    // stays as it was.
    void Abandon();

    // One record for a file that pre-delete removed: its paths, size and
    // the digest of what it held.
    void Deleted(const DeletedFile& file);
    // One record for a filed file.
    void Filed(const FiledPrintFile& file);
    // One "skipped" record for a print file the run listed and did not take.
    void NotTaken(const ListedPrintFile& file);
    // One "not a print file" record for another entry of the input directory.
    void NotPrintFile(const ListedPrintFile& entry, bool directory);
    // The last record: `end` with the counts of the records written; then the file is flushed
    // to disk and renamed to its final name, replacing an earlier report.
    // False when any write failed (Error() says why): the earlier report
    // then stays, and the temporary file is left for inspection.
    bool Finish(EndRecord end);

    const std::string& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }
    // Prepare refused the report because another run is writing it.
    bool Busy() const { return m_busy; }

  private:
    void WriteLine(const std::string& line);
    void Failed(int err);

    std::string m_path;    // host path of the report
    std::string m_partial; // its temporary name while the run writes it
    std::FILE* m_file = nullptr;
    std::map<Outcome, int64_t> m_counts;  // records by outcome
    int64_t m_withErrors = 0;             // records with "errors"
    int64_t m_deleted = 0;                // "deleted" records
    std::vector<DeletedRecord> m_carried; // "deleted" records of the run this one resumes
    const std::map<std::string, FileRecord>* m_resumed = nullptr;
    std::string m_error; // the first write failure
    bool m_busy = false;
    std::string m_keep;      // the report of the run this one resumes
    std::string m_keptAside; // where it was moved while this run writes
};
