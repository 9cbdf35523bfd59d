// quillmark-batch --verify: reads a --report file back and checks the
// archive against it (see BatchVerify.h). The report is read twice, line by
// line through the record model, never held whole: first to refuse it when
// it is not a whole report of one run of this program (and to learn the
// names each output directory's records give its files), then to check
// every file it names, a batch at a time, on --jobs threads, each digested
// as it is read; the findings are printed in the report's order, whatever
// the number of threads, then the CSV index and the manifest its end record
// names, then the files that no record names.
//
// Drive paths in the report are mapped with today's drive table (or the one
// --drives names), so that an archive moved to another share is verified
// where it is now; every file is opened through the drive layer, which
// follows no link, and no record can name a file outside the report's
// volume (the record model refuses such a report).
#include "command/BatchVerify.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "command/RecordReader.h"
#include "os/Sha256.h"
#include "engine/ListedFile.h"
#include "engine/OutputNaming.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsShown.h"
#include "os/OsStaged.h"
#include "win32/Win32Drives.h"

namespace {

// A file the report names, and what was found where it names it.
struct Check {
    enum Found { EQUAL, MISSING, CHANGED, UNREADABLE, UNPROVEN };
    const char* what = "output"; // "input", "output", "CSV index", "manifest"
    std::string path;            // drive path
    std::string digest;          // as recorded; "" : the report holds none
    Found found = EQUAL;
    std::string detail; // the digest found, or why the file could not be read
};

// Checks are made this many at a time: memory stays flat in the report's size.
constexpr size_t kCheckBatch = 4096;

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A name as the listing and the records are compared: Windows' names are
// the same in any case.
std::string NameKey(std::string name) {
#ifdef _WIN32
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    return name;
}

// The key of a name directly in one of the two output directories (0: the
// PDF directory, 1: the unknown one).
std::string DirNameKey(int dir, const std::string& name) {
    return std::to_string(dir) + "\\" + NameKey(name);
}

// The file name of `path` when it lies directly in the directory `dir`
// (both drive paths); "" otherwise.
std::string NameIn(const std::string& path, const std::string& dir) {
    if (path.size() <= dir.size() + 1) return std::string();
    if (NameKey(path.substr(0, dir.size())) != NameKey(dir) || path[dir.size()] != '\\')
        return std::string();
    const std::string name = path.substr(dir.size() + 1);
    return name.find('\\') == std::string::npos ? name : std::string();
}

} // namespace

namespace {

bool IsLowerHex64(const std::string& digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Reads the file of `c` once, through the drive layer, and digests it.
void CheckFile(Check& c, std::vector<char>& buffer, Sha256Stream& digest) {
    if (c.found == Check::UNPROVEN) {
        // Nothing to compare with: only whether it is there.
        if (!OsFileIsFile(c.path.c_str())) c.found = Check::MISSING;
        return;
    }
    int32_t code = 0;
    const std::string found = DriveFileSha256(c.path, buffer, digest, code);
    if (found.empty() && (code == OS_FILE_NOT_FOUND || code == OS_PATH_NOT_FOUND)) {
        c.found = Check::MISSING;
        c.detail = OsErrorText(code);
    } else if (found.empty()) {
        c.found = Check::UNREADABLE;
        c.detail = code != 0 ? OsErrorText(code) : "the platform's SHA-256 failed";
    } else if (found != c.digest) {
        c.found = Check::CHANGED;
        c.detail = found;
    }
}

// Checks every file on `jobs` threads, each taking the next file in turn;
// progress on standard error when it is a terminal.
void CheckAll(std::vector<Check>& checks, int jobs, bool progress) {
    std::atomic<size_t> next{0}, done{0};
    const auto work = [&] {
        std::vector<char> buffer(size_t(1) << 16);
        Sha256Stream digest;
        for (size_t i; (i = next.fetch_add(1)) < checks.size();) {
            CheckFile(checks[i], buffer, digest);
            done.fetch_add(1);
        }
    };
    const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(checks.size())));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work);
    if (progress) {
        while (done.load() < checks.size()) {
            std::fprintf(stderr, "\rChecked %zu of %zu files\033[K", done.load(), checks.size());
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fputs("\r\033[K", stderr);
    }
    for (std::thread& t : workers)
        t.join();
}

// A drive path as the findings show it: control characters as \xNN, with
// the host path it stands for where the two differ.
std::string Shown(const std::string& drivePath) {
    std::string shown = OsShownText(drivePath);
#ifndef _WIN32
    const std::string host = Win32HostPath(drivePath);
    if (!host.empty() && host != drivePath) shown += " (" + OsShownText(host) + ")";
#endif
    return shown;
}

// The files directly in an output directory that no record names (the
// temporary files of a run under way aside), sorted; false with `why` when
// the directory is there and cannot be listed.
bool Unrecorded(const std::string& dir, int dirIndex, const PathSet& recorded,
                std::vector<std::string>& found, std::string& why) {
    if (!Os.DirExists(dir.c_str())) return true;
    CFileList list;
    const int32_t code = list.Open(dir.c_str(), "*");
    if (code != 0) {
        why = OsErrorText(code);
        return false;
    }
    std::vector<std::string> names;
    while (NextPlainFile(list))
        if (!OsIsStagedName(list.Name()) && !recorded.Contains(DirNameKey(dirIndex, list.Name())))
            names.emplace_back(list.Name());
    list.Close();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        found.push_back(dir + "\\" + name);
    return true;
}

// A text of the report as the header shows it: "-" when it holds none.
std::string Given(const std::string& text) {
    return text.empty() ? std::string("-") : OsShownText(text);
}

int Refuse(const std::string& report, const std::string& why) {
    std::fprintf(stderr, "quillmark-batch: cannot verify with the report %s: %s\n", report.c_str(),
                 why.c_str());
    return VERIFY_NO_REPORT;
}

} // namespace

std::string VerifyUsageError(const BatchOptions& o) {
    // Which options go with --verify is the options table's to say.
    if (o.VerifyReport.empty()) return std::string();
    if (!o.Inputs.empty())
        return "--verify takes no INPUT_DIR: the report names the input directory";
#ifdef _WIN32
    if (!o.DrivesFile.empty())
        return "--drives has no meaning on Windows, whose drive letters are the system's own: "
               "map the share that holds the archive to the letter the report names";
#endif
    return std::string();
}

namespace {

// The tallies of the findings, and each finding printed as it is made.
struct Findings {
    size_t checked = 0, inputs = 0, equal = 0, missing = 0, changed = 0, unreadable = 0,
           unproven = 0;

    void Add(const Check& c) {
        ++checked;
        if (std::strcmp(c.what, "input") == 0) ++inputs;
        switch (c.found) {
        case Check::EQUAL:
            ++equal;
            break;
        case Check::MISSING:
            ++missing;
            std::printf("MISSING %s %s\n", c.what, Shown(c.path).c_str());
            break;
        case Check::CHANGED:
            ++changed;
            std::printf("CHANGED %s %s: sha256 %s, recorded %s\n", c.what, Shown(c.path).c_str(),
                        c.detail.c_str(), c.digest.c_str());
            break;
        case Check::UNREADABLE:
            ++unreadable;
            std::printf("UNREADABLE %s %s: %s\n", c.what, Shown(c.path).c_str(), c.detail.c_str());
            break;
        case Check::UNPROVEN:
            ++unproven;
            std::printf("UNPROVEN %s %s: the report holds no digest of it\n", c.what,
                        Shown(c.path).c_str());
            break;
        }
    }
};

// A check of the file at `path` against a recorded digest (none, or one no
// file could match: only whether it is there).
Check CheckOf(const char* what, const std::string& path, const Digest& digest) {
    Check c;
    c.what = what;
    c.path = path;
    if (digest && IsLowerHex64(*digest))
        c.digest = *digest;
    else
        c.found = Check::UNPROVEN;
    return c;
}

} // namespace

int RunVerify(const BatchOptions& options) {
    const std::string& named = options.VerifyReport;
#ifndef _WIN32
    if (!options.DrivesFile.empty()) Win32ReadDrivesFrom(options.DrivesFile);
    const std::string tableError = Win32DriveTableError();
    if (!tableError.empty()) {
        std::fprintf(stderr, "quillmark-batch: the drive table cannot be read: %s\n",
                     tableError.c_str());
        return VERIFY_NO_REPORT;
    }
#endif
    // A report's temporary file is the record of a run under way, killed,
    // or whose report could not be put in place: it proves nothing whole.
    if (EndsWith(named, ".partial"))
        return Refuse(named, "it is a report's temporary file (FILE.partial): the run that "
                             "writes it is under way or did not end; verify the report of a "
                             "run that ended");
    const std::string host = ReportHostPath(named);
    if (host.empty()) return Refuse(named, "no drive letter is mapped for it");
    ReportFile file;
    std::string why = file.Open(host, false);
    if (!why.empty()) return Refuse(named, why);

    // The first reading: a whole report of one run, no output claimed by
    // two records, and the names each output directory should hold.
    PathSet claimed, names;
    std::string pdfDir, unknownDir;
    const auto learn = [&](const Record& record, std::string& refused) {
        if (record.Type == Record::START) {
            pdfDir = PdfDirOf(record.Start.Input);
            unknownDir = UnknownDirOf(record.Start.Input);
        }
        if (record.Type != Record::FILE) return true;
        for (const RecordOutput& output : record.File.Outputs) {
            if (!claimed.Insert(output.Path)) {
                refused = "names an output another record claims too: " + output.Path;
                return false;
            }
            if (const std::string name = NameIn(output.Path, pdfDir); !name.empty())
                names.Insert(DirNameKey(0, name));
            if (const std::string name = NameIn(output.Path, unknownDir); !name.empty())
                names.Insert(DirNameKey(1, name));
        }
        return true;
    };
    ReportSummary summary;
    why = ReadReport(file, learn, summary);
    if (why.empty() && summary.Cut)
        why = "its last line is cut off: the run that wrote it did not end (no end record)";
    if (why.empty() && !summary.End)
        why = "it has no end record: the run that wrote it did not end";
    if (!why.empty()) return Refuse(named, why);
    claimed = PathSet();
    if (summary.End->Refused)
        return Refuse(named, "it records a run that was refused and converted nothing; verify "
                             "the report of the run that made the outputs");

    const std::string mdDir = summary.Start.Input;
    const StartRecord start = summary.Start;
    const EndRecord end = *summary.End;
#ifndef _WIN32
    if (Win32HostPath(mdDir).empty())
        return Refuse(named, "no drive letter is mapped for its input directory " + mdDir +
                                 " (drive table: " + Win32DriveTableSourceText() + ")");
#endif
    const bool quiet = options.Quiet;
    if (!quiet) {
        std::printf("Report: %s\n", OsShownText(named).c_str());
        std::printf("Run: %s, started %s, ended %s, exit status %s\n",
                    start.RunId ? start.RunId->c_str() : "-", Given(start.Started).c_str(),
                    Given(end.Ended).c_str(), std::to_string(end.ExitStatus).c_str());
        std::printf("Input directory: %s\n", Shown(mdDir).c_str());
#ifndef _WIN32
        std::printf("Drive table: %s\n", Win32DriveTableSourceText().c_str());
#endif
        std::fflush(stdout);
    }
#ifdef _WIN32
    const bool terminal = false;
#else
    const bool terminal = isatty(STDERR_FILENO) == 1;
#endif

    // The second reading: every file a record names, a batch at a time.
    Findings findings;
    std::vector<Check> batch;
    const auto flush = [&] {
        CheckAll(batch, options.Settings.Jobs, !quiet && terminal);
        for (const Check& c : batch)
            findings.Add(c);
        batch.clear();
    };
    const auto check = [&](const Record& record, std::string&) {
        if (record.Type != Record::FILE) return true;
        const FileRecord& r = record.File;
        // A print file the run read, with the digest of what it read (none
        // for one it never read: skipped, a name no path can hold). A path
        // cut short names another file.
        if (!options.OutputsOnly && r.Sha256 && !r.PathCut)
            batch.push_back(CheckOf("input", r.Input, r.Sha256));
        for (const RecordOutput& output : r.Outputs)
            batch.push_back(CheckOf("output", output.Path, output.Sha256));
        if (batch.size() >= kCheckBatch) flush();
        return true;
    };
    const std::string firstDigest = summary.Sha256;
    if (!file.Rewind()) return Refuse(named, "it cannot be read a second time");
    why = ReadReport(file, check, summary);
    if (why.empty() && summary.Sha256 != firstDigest) why = "it changed while it was read";
    if (!why.empty()) {
        std::fflush(stdout);
        return Refuse(named, why);
    }
    // What the end record names beside the output directories.
    if (end.CsvIndex)
        batch.push_back(CheckOf("CSV index", *end.CsvIndex->Path, end.CsvIndex->Sha256));
    if (end.Manifest)
        batch.push_back(CheckOf("manifest", *end.Manifest->Path, end.Manifest->Sha256));
    flush();

    std::vector<std::string> extra;
    size_t unreadable = findings.unreadable;
    int dirIndex = 0;
    for (const std::string& dir : {PdfDirOf(mdDir), UnknownDirOf(mdDir)}) {
        std::string listError;
        if (!Unrecorded(dir, dirIndex++, names, extra, listError)) {
            ++unreadable;
            std::printf("UNREADABLE directory %s: %s\n", Shown(dir).c_str(), listError.c_str());
        }
    }
    for (const std::string& path : extra)
        std::printf("UNRECORDED %s\n", Shown(path).c_str());

    const bool same =
        findings.missing + findings.changed + unreadable + findings.unproven + extra.size() == 0;
    if (!quiet) {
        std::printf("Files checked: %zu (outputs %zu, inputs %s)\n", findings.checked,
                    findings.checked - findings.inputs,
                    options.OutputsOnly ? "not checked: --outputs-only"
                                        : std::to_string(findings.inputs).c_str());
        std::printf("Present and equal: %zu\n", findings.equal);
        std::printf("Missing: %zu\n", findings.missing);
        std::printf("Changed: %zu\n", findings.changed);
        std::printf("Unrecorded: %zu\n", extra.size());
        if (unreadable > 0) std::printf("Unreadable: %zu\n", unreadable);
        if (findings.unproven > 0)
            std::printf("Without a recorded digest: %zu\n", findings.unproven);
        std::printf(same ? "Result: every file is present and equal (exit status 0)\n"
                         : "Result: the archive differs from its report (exit status 1)\n");
    }
    std::fflush(stdout);
    return same ? VERIFY_EQUAL : VERIFY_DIFFERS;
}
