// quillmark-batch --verify: reads a --report file back and checks the
// archive against it (see BatchVerify.h). The report is read whole first and
// refused when it is not a whole report of this program; then every file it
// names is read once, on --jobs threads, and digested as it is read; the
// findings are printed in the report's order, whatever the number of
// threads, and the files that no record names after them.
//
// Drive paths in the report are mapped with today's drive table (or the one
// --drives names), so that an archive moved to another share is verified
// where it is now; every file is opened through the drive layer, which
// follows no link.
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

#include "command/RecordJson.h"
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

// ---- The report ----

// A file the report names, and what was found where it names it.
struct Check {
    enum Found { EQUAL, MISSING, CHANGED, UNREADABLE, UNPROVEN };
    bool input = false; // a print file (else an output)
    std::string path;   // drive path
    std::string digest; // as recorded; "" : the report holds none
    Found found = EQUAL;
    std::string detail; // the digest found, or why the file could not be read
};

struct Report {
    JsonValue start, end;
    std::vector<Check> checks;
    // The names each output directory's records give its files.
    std::set<std::string> pdfNames, unknownNames;
};

// A report larger than this is not one (a million files' records fit).
constexpr size_t kMaxReport = size_t(2) << 30;

// The file's bytes, or why it cannot be read. The operator names the report,
// so a link to it is followed; anything but a regular file is refused.
bool ReadReport(const std::string& hostPath, std::string& bytes, std::string& why) {
#ifdef _WIN32
    const int fd = _open(hostPath.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
#endif
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
    if (!ok) why = "not a regular file";
    if (ok && static_cast<uint64_t>(st.st_size) > kMaxReport) {
        ok = false;
        why = "too large for a report (" + std::to_string(st.st_size) + " bytes)";
    }
    char buffer[1 << 16];
    while (ok) {
#ifdef _WIN32
        const int n = _read(fd, buffer, sizeof buffer);
#else
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) {
            ok = false;
            why = std::strerror(errno);
        } else if (n == 0) {
            break;
        } else if (bytes.size() + static_cast<size_t>(n) > kMaxReport) {
            ok = false;
            why = "too large for a report";
        } else {
            bytes.append(buffer, static_cast<size_t>(n));
        }
    }
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    return ok;
}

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

// The file name of `path` when it lies directly in the directory `dir`
// (both drive paths); "" otherwise.
std::string NameIn(const std::string& path, const std::string& dir) {
    if (path.size() <= dir.size() + 1) return std::string();
    if (NameKey(path.substr(0, dir.size())) != NameKey(dir) || path[dir.size()] != '\\')
        return std::string();
    const std::string name = path.substr(dir.size() + 1);
    return name.find('\\') == std::string::npos ? name : std::string();
}

// Whether `path` is a drive path as the run writes them: a letter, a colon,
// and names after backslashes, none of them "." or "..". A record that
// names anything else (a host path, a way out of a directory) was not
// written by a run, and nothing is read at it.
bool IsRunDrivePath(const std::string& path) {
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\')
        return false;
    if (path.size() == 3) return true; // the drive's root
    for (size_t at = 3; at <= path.size();) {
        size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos) end = path.size();
        const std::string_view name(path.data() + at, end - at);
        if (name.empty() || name == "." || name == ".." || (end < path.size() && path[end] == '/'))
            return false;
        at = end + 1;
    }
    return true;
}

// Reads the report's records into `report`; "" when it is a whole report,
// else why it cannot be verified.
std::string LoadReport(const std::string& bytes, Report& report) {
    if (bytes.empty()) return "it is empty";
    if (bytes.back() != '\n')
        return "its last line is cut off: the run that wrote it did not end (no end record)";
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < bytes.size();) {
        const size_t nl = bytes.find('\n', start);
        lines.emplace_back(bytes.data() + start, nl - start);
        start = nl + 1;
    }
    const auto parse = [](std::string_view line, JsonValue& value) {
        return ParseJsonLine(line, value) && value.Type == JsonValue::OBJECT;
    };
    if (!parse(lines.front(), report.start) || report.start.StringOf("record") != "start" ||
        report.start.StringOf("program") != "quillmark-batch")
        return "it is no report of quillmark-batch (its first line is no start record)";
    const std::string mdDir = report.start.StringOf("input");
    if (!IsRunDrivePath(mdDir)) return "its start record names no input directory";
    const std::string pdfDir = PdfDirOf(mdDir), unknownDir = UnknownDirOf(mdDir);
    bool ended = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        JsonValue record;
        if (!parse(lines[i], record)) return "line " + std::to_string(i + 1) + " is no JSON record";
        const std::string kind = record.StringOf("record");
        if (ended) return "it goes on after its end record (line " + std::to_string(i + 1) + ")";
        if (kind == "start")
            return "it holds a second start record (line " + std::to_string(i + 1) + ")";
        if (kind == "end") {
            report.end = std::move(record);
            ended = true;
            continue;
        }
        // What pre-delete removed is gone on purpose; records of kinds this
        // program does not know name nothing it checks.
        if (!kind.empty()) continue;
        // A print file the run read, with the digest of what it read (none
        // for one it never read: skipped, a name no path can hold). A path
        // cut short names another file.
        const JsonValue* cut = record.Get("path_cut");
        const std::string where = " (line " + std::to_string(i + 1) + ")";
        if (record.IsString("input") && !IsRunDrivePath(record.StringOf("input")))
            return "it names an input that is no drive path" + where;
        if (record.IsString("input") && record.IsString("sha256") &&
            !(cut && cut->Type == JsonValue::BOOL && cut->Text == "true")) {
            Check c;
            c.input = true;
            c.path = record.StringOf("input");
            c.digest = record.StringOf("sha256");
            report.checks.push_back(std::move(c));
        }
        const JsonValue* outputs = record.Get("outputs");
        if (!outputs || outputs->Type != JsonValue::ARRAY) continue;
        for (const JsonValue& output : outputs->Items) {
            if (!output.IsString("path")) continue;
            if (!IsRunDrivePath(output.StringOf("path")))
                return "it names an output that is no drive path" + where;
            Check c;
            c.path = output.StringOf("path");
            c.digest = output.StringOf("sha256");
            if (c.digest.empty()) c.found = Check::UNPROVEN;
            if (const std::string name = NameIn(c.path, pdfDir); !name.empty())
                report.pdfNames.insert(NameKey(name));
            if (const std::string name = NameIn(c.path, unknownDir); !name.empty())
                report.unknownNames.insert(NameKey(name));
            report.checks.push_back(std::move(c));
        }
    }
    if (!ended) return "it has no end record: the run that wrote it did not end";
    return std::string();
}

// ---- The checks ----

} // namespace

std::string DriveFileSha256(const std::string& path, std::vector<char>& buffer,
                            Sha256Stream& digest, int32_t& code) {
    code = 0;
    HANDLE file = OsFileOpen(path.c_str(), "r");
    if (!file) {
        code = OsLastError();
        return std::string();
    }
    for (;;) {
        const int32_t n = OsFileRead(file, buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (n < 0) {
            code = OsLastError();
            break;
        }
        if (n == 0) break;
        digest.Add(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    OsFileClose(file);
    const std::string found = digest.Finish(); // the stream starts afresh either way
    return code != 0 ? std::string() : found;
}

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
bool Unrecorded(const std::string& dir, const std::set<std::string>& recorded,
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
        if (!OsIsStagedName(list.Name()) && recorded.count(NameKey(list.Name())) == 0)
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
    std::string host = named;
    if (named.size() >= 2 && named[1] == ':' && std::isalpha(static_cast<unsigned char>(named[0])))
        host = Win32HostPath(named);
    if (host.empty()) return Refuse(named, "no drive letter is mapped for it");
    std::string bytes, why;
    if (!ReadReport(host, bytes, why)) return Refuse(named, why);
    Report report;
    why = LoadReport(bytes, report);
    bytes.clear();
    bytes.shrink_to_fit();
    if (!why.empty()) return Refuse(named, why);
    if (report.end.Get("refused"))
        return Refuse(named, "it records a run that was refused and converted nothing; verify "
                             "the report of the run that made the outputs");

    const std::string mdDir = report.start.StringOf("input");
#ifndef _WIN32
    if (Win32HostPath(mdDir).empty())
        return Refuse(named, "no drive letter is mapped for its input directory " + mdDir +
                                 " (drive table: " + Win32DriveTableSourceText() + ")");
#endif
    for (Check& c : report.checks)
        if (c.found != Check::UNPROVEN && !IsLowerHex64(c.digest)) {
            c.found = Check::UNPROVEN; // no digest a file could match
            c.digest.clear();
        }
    if (options.OutputsOnly)
        report.checks.erase(std::remove_if(report.checks.begin(), report.checks.end(),
                                           [](const Check& c) { return c.input; }),
                            report.checks.end());

    const bool quiet = options.Quiet;
    if (!quiet) {
        const JsonValue* status = report.end.Get("exit_status");
        std::printf("Report: %s\n", OsShownText(named).c_str());
        std::printf("Run: %s, started %s, ended %s, exit status %s\n",
                    report.start.IsString("run_id") ? report.start.StringOf("run_id").c_str() : "-",
                    Given(report.start.StringOf("started")).c_str(),
                    Given(report.end.StringOf("ended")).c_str(),
                    status && status->Type == JsonValue::NUMBER ? status->Text.c_str() : "-");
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
    CheckAll(report.checks, options.Settings.Jobs, !quiet && terminal);

    size_t inputs = 0, equal = 0, missing = 0, changed = 0, unreadable = 0, unproven = 0;
    for (const Check& c : report.checks) {
        const char* what = c.input ? "input" : "output";
        inputs += c.input ? 1 : 0;
        switch (c.found) {
        case Check::EQUAL:
            ++equal;
            break;
        case Check::MISSING:
            ++missing;
            std::printf("MISSING %s %s\n", what, Shown(c.path).c_str());
            break;
        case Check::CHANGED:
            ++changed;
            std::printf("CHANGED %s %s: sha256 %s, recorded %s\n", what, Shown(c.path).c_str(),
                        c.detail.c_str(), c.digest.c_str());
            break;
        case Check::UNREADABLE:
            ++unreadable;
            std::printf("UNREADABLE %s %s: %s\n", what, Shown(c.path).c_str(), c.detail.c_str());
            break;
        case Check::UNPROVEN:
            ++unproven;
            std::printf("UNPROVEN %s %s: the report holds no digest of it\n", what,
                        Shown(c.path).c_str());
            break;
        }
    }
    std::vector<std::string> extra;
    for (const auto& [dir, names] : {std::make_pair(PdfDirOf(mdDir), &report.pdfNames),
                                     std::make_pair(UnknownDirOf(mdDir), &report.unknownNames)}) {
        std::string listError;
        if (!Unrecorded(dir, *names, extra, listError)) {
            ++unreadable;
            std::printf("UNREADABLE directory %s: %s\n", Shown(dir).c_str(), listError.c_str());
        }
    }
    for (const std::string& path : extra)
        std::printf("UNRECORDED %s\n", Shown(path).c_str());

    const bool same = missing + changed + unreadable + unproven + extra.size() == 0;
    if (!quiet) {
        std::printf("Files checked: %zu (outputs %zu, inputs %s)\n", report.checks.size(),
                    report.checks.size() - inputs,
                    options.OutputsOnly ? "not checked: --outputs-only"
                                        : std::to_string(inputs).c_str());
        std::printf("Present and equal: %zu\n", equal);
        std::printf("Missing: %zu\n", missing);
        std::printf("Changed: %zu\n", changed);
        std::printf("Unrecorded: %zu\n", extra.size());
        if (unreadable > 0) std::printf("Unreadable: %zu\n", unreadable);
        if (unproven > 0) std::printf("Without a recorded digest: %zu\n", unproven);
        std::printf(same ? "Result: every file is present and equal (exit status 0)\n"
                         : "Result: the archive differs from its report (exit status 1)\n");
    }
    std::fflush(stdout);
    return same ? VERIFY_EQUAL : VERIFY_DIFFERS;
}
