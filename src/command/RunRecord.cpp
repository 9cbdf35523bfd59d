// The --report file of the batch command (see RunRecord.h). Digests come
// from the platform's cryptography (Sha256.h); every record is flushed as soon as it is written,
// so that a run that is killed leaves the records of the files it filed.
#include "command/RunRecord.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/Sha256.h"
#include "engine/ListedFile.h"
#include "engine/OutputNaming.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "win32/Win32.h"
#include "win32/Win32Drives.h"

namespace {

Outcome OutcomeOf(FiledPrintFile::Filing filing) {
    switch (filing) {
    case FiledPrintFile::KNOWN:
        return Outcome::KNOWN;
    case FiledPrintFile::UNKNOWN:
        return Outcome::UNKNOWN;
    case FiledPrintFile::FAILED:
        break;
    }
    return Outcome::FAILED;
}

// The digest of bytes the run read or wrote; none for a file it never read.
Digest DigestOf(std::string_view bytes) {
    if (bytes.data() == nullptr) return std::nullopt;
    std::string digest = Sha256Hex(bytes);
    if (digest.empty()) return std::nullopt;
    return digest;
}

// The host path of a listed input `name` with the drive path `input`. A name
// that no path can hold (a backslash in it, say) is put after its
// directory's host path as it was listed: the drive path, turned into a
// host path, would name another file.
std::string HostPathOf(const std::string& input, const std::string& name) {
    if (name.empty() || !IsUnusableName(name.c_str()) || input.size() <= name.size() ||
        input.compare(input.size() - name.size(), name.size(), name) != 0 ||
        input[input.size() - name.size() - 1] != '\\')
        return Win32HostPath(input);
    const std::string dir = Win32HostPath(input.substr(0, input.size() - name.size() - 1));
#ifdef _WIN32
    return dir + "\\" + name;
#else
    return dir + "/" + name;
#endif
}

// What every file record starts with: the input's paths, how it was filed,
// and the digest of what the run read of it (none when it read nothing: a
// cut path, a name no path can hold, a file that could not be opened, or a
// file the run never took).
FileRecord RecordOf(const std::string& input, const std::string& name, bool pathCut,
                    Outcome outcome, std::string_view read) {
    FileRecord r;
    r.Input = input;
    r.Host = HostTextOf(HostPathOf(input, name));
    r.Result = outcome;
    r.PathCut = pathCut;
    r.Sha256 = DigestOf(read);
    return r;
}

} // namespace

FileDigest FileDigestOf(const std::string& hostPath) {
    FileDigest file;
    // Where it is as a path that needs no current directory.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(hostPath, ec);
    file.Host = HostTextOf(ec ? hostPath : absolute.string());
    // Read in pieces: a volume's CSV index runs to tens of megabytes.
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return file;
    Sha256Stream digest;
    std::vector<char> piece(size_t(1) << 16);
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        digest.Add(std::string_view(piece.data(), static_cast<size_t>(in.gcount())));
    const std::string found = digest.Finish();
    if (!in.bad() && !found.empty()) file.Sha256 = found;
    return file;
}

std::vector<std::pair<std::string, HostText>> DriveMapping() {
    std::vector<std::pair<std::string, HostText>> mapping;
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (DWORD(1) << i))) continue;
        const char root[] = {static_cast<char>('A' + i), ':', '\\', '\0'};
        mapping.emplace_back(std::string(1, root[0]), HostTextOf(Win32HostPath(root)));
    }
    return mapping;
}

RunRecord::~RunRecord() {
    if (m_file) std::fclose(m_file);
}

namespace {

namespace fs = std::filesystem;

// A host path with every link of its directory resolved; the file itself
// need not exist.
fs::path ResolvedName(const std::string& hostPath) {
    std::error_code ec;
    fs::path p = fs::absolute(hostPath, ec);
    if (ec) p = hostPath;
    const fs::path dir = fs::weakly_canonical(p.parent_path(), ec);
    return (ec ? p.parent_path() : dir) / p.filename();
}

// The same with the file's own link resolved too, when it is one.
fs::path ResolvedTarget(const std::string& hostPath) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(hostPath, ec), ec);
    return ec ? ResolvedName(hostPath) : p;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec); // a hard link to it too
}

// Whether `name` lies in the directory `dir` (both resolved).
bool InDirectory(const fs::path& name, const std::string& dirHost) {
    if (dirHost.empty()) return false;
    const fs::path dir = ResolvedTarget(dirHost);
    return SameFile(name.parent_path(), dir);
}

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

// Whether what is at `path` is this account's own file or link, which an
// earlier run of its own may have left. On Windows any is.
bool OwnLeftover(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return true;
#else
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid() &&
           (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1));
#endif
}

// Whether another run holds the temporary report file at `path`: the run
// that writes a report holds a lock on it for as long as it writes.
bool HeldByAnotherRun(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false; // an open file cannot be removed there
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
#endif
}

// Creates the temporary report file anew: a leftover of a killed run (or a
// link planted there) of this account's is removed first, and the file is
// created exclusively, never opened through anything at its name, and locked
// while it is written; another account's file there stays as it is, and the
// create fails (EEXIST). The file of a run that is still writing it is never
// removed: -1 with EBUSY.
int CreateFresh(const std::string& path) {
    std::error_code ec;
    if (HeldByAnotherRun(path)) {
        errno = EBUSY;
        return -1;
    }
    if ((fs::is_symlink(path, ec) || fs::is_regular_file(path, ec)) && OwnLeftover(path))
        fs::remove(path, ec);
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_BINARY, 0666);
#ifndef _WIN32
    if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
#endif
    return fd;
}

// What CreateFresh would meet at `path`, looked at only: 0 when it would
// make the file, else -1 with the errno it would fail with.
int LookFresh(const std::string& path) {
    std::error_code ec;
    if (HeldByAnotherRun(path)) {
        errno = EBUSY;
        return -1;
    }
    const fs::file_status there = fs::symlink_status(path, ec);
    if (fs::exists(there) &&
        !((fs::is_symlink(there) || fs::is_regular_file(there)) && OwnLeftover(path))) {
        errno = EEXIST;
        return -1;
    }
#ifndef _WIN32
    const fs::path dir = ResolvedName(path).parent_path();
    if (access(dir.c_str(), W_OK | X_OK) != 0) return -1;
#endif
    return 0;
}

} // namespace

std::string ReportDirectory(const std::string& path) {
    std::string host = path;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        host = Win32HostPath(path);
    if (host.empty()) return std::string();
    return ResolvedName(host).parent_path().string();
}

std::string RunRecord::Prepare(const std::string& path, const std::string& mdDir,
                               const Others& others, bool lookOnly) {
    m_path = path;
    // A drive path ("C:\\Reports\\run.jsonl") goes where its drive is mapped.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        m_path = Win32HostPath(path);
        if (m_path.empty()) return "no drive letter is mapped for the report " + path;
    }
    m_partial = m_path + ".partial";
    const fs::path name = ResolvedName(m_path);
    const fs::path target = ResolvedTarget(m_path);
    for (const auto& [what, drivePath] : others) {
        if (drivePath.empty()) continue;
        const std::string host = Win32HostPath(drivePath);
        if (host.empty()) continue;
        const fs::path other = ResolvedTarget(host);
        if (SameFile(name, other) || SameFile(target, other) ||
            SameFile(name, ResolvedName(host + ".partial")))
            return "the report " + path + " would overwrite the " + what + " " + drivePath +
                   "; put it elsewhere";
    }
    const struct {
        const char* suffix;
        const char* why;
    } dirs[] = {
        {"", "the input directory, where the run reads every file"},
        {kPdfDirSuffix, "an output directory, which the run empties"},
        {kUnknownDirSuffix, "an output directory, which the run empties"},
    };
    for (const auto& d : dirs) {
        const std::string host = Win32HostPath(mdDir + d.suffix);
        if (InDirectory(name, host) || InDirectory(target, host))
            return "the report " + path + " would be in " + mdDir + d.suffix + ", " + d.why +
                   "; put it elsewhere";
    }
    // Only a regular file is ever replaced: a report named after a device,
    // a pipe, a directory or a link would destroy what it names.
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(m_path, ec);
    if (fs::is_symlink(there))
        return "the report " + path + " is a symbolic link; name the file itself";
    if (fs::exists(there) && !fs::is_regular_file(there))
        return "the report " + path + " is not a regular file";
    // Whether it can be written is tried with its temporary name, which the
    // run would write first; an earlier report is not touched. A dry run
    // looks only, at what the try would meet. The temporary file of an
    // interrupted run this one resumes stays: the name it is moved aside to
    // is tried instead.
    std::error_code kept;
    const bool resuming = !m_keep.empty() && fs::exists(fs::symlink_status(m_partial, kept)) &&
                          SameFile(ResolvedTarget(m_keep), ResolvedTarget(m_partial));
    const std::string probe = resuming ? m_partial + ".interrupted" : m_partial;
    errno = 0;
    const int fd = resuming && HeldByAnotherRun(m_partial) ? (errno = EBUSY, -1)
                   : lookOnly                              ? LookFresh(probe)
                                                           : CreateFresh(probe);
    if (fd < 0 && errno == EBUSY) {
        m_busy = true;
        return "another run is writing the report " + path + " (" + m_partial +
               "); try again when it has ended, or name another report";
    }
    if (fd < 0 && errno == EEXIST)
        return "cannot write the report " + path + ": its temporary file " + m_partial +
               " is there already and was not made by this account; delete it or move it away";
    if (fd < 0)
        return "cannot write the report " + path + " (" + m_partial + ": " +
               std::strerror(errno != 0 ? errno : EIO) + ")";
    if (lookOnly) return std::string();
    close(fd);
    std::remove(probe.c_str());
    return std::string();
}

int RunRecord::Begin(const std::string& startRecord) {
    if (m_file) return 0;
    std::error_code ec;
    if (!m_keep.empty() && m_keptAside.empty() && fs::exists(fs::symlink_status(m_partial, ec)) &&
        SameFile(ResolvedTarget(m_keep), ResolvedTarget(m_partial))) {
        // The interrupted run's record stays until this one's is complete.
        const std::string aside = m_partial + ".interrupted";
        fs::rename(m_partial, aside, ec);
        if (ec) {
            Failed(ec.value() != 0 ? ec.value() : EIO);
            return ec.value() != 0 ? ec.value() : EIO;
        }
        m_keptAside = aside;
    }
    errno = 0;
    const int fd = CreateFresh(m_partial);
    m_file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!m_file) {
        const int err = errno != 0 ? errno : EIO;
        if (fd >= 0) close(fd);
        Failed(err);
        return err;
    }
    WriteLine(startRecord);
    // What the run this one resumes deleted is on its record too.
    for (const DeletedRecord& record : m_carried) {
        WriteLine(EncodeDeleted(record));
        ++m_deleted;
    }
    return 0;
}

int RunRecord::BeginRefusal(const std::string& startRecord) {
    // The report of the run that made the outputs on disk stays their
    // record: a run that changed nothing does not replace it.
    std::error_code ec;
    m_carried.clear(); // a refused run deleted nothing, and resumes nothing
    // Nor does it take the place of the interrupted run's record it was to
    // continue.
    if (!m_file && (fs::is_regular_file(fs::symlink_status(m_path, ec)) || !m_keep.empty())) {
        m_path += ".refused";
        m_partial = m_path + ".partial";
    }
    return Begin(startRecord);
}

void RunRecord::Abandon() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
        std::remove(m_partial.c_str());
    }
    if (!m_keptAside.empty()) {
        // The interrupted run's record goes back where it was.
        std::error_code ec;
        fs::rename(m_keptAside, m_partial, ec);
        if (!ec) m_keptAside.clear();
    }
}

void RunRecord::Failed(int err) {
    if (m_error.empty()) m_error = std::strerror(err);
}

void RunRecord::WriteLine(const std::string& line) {
    if (!m_file) return;
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
        std::fputc('\n', m_file) == EOF || std::fflush(m_file) != 0)
        Failed(errno != 0 ? errno : EIO);
}

void RunRecord::Deleted(const DeletedFile& file) {
    if (!m_file) return;
    ++m_deleted;
    DeletedRecord r;
    r.Path = file.Path;
    r.Host = HostTextOf(Win32HostPath(file.Path));
    r.Size = file.Size;
    r.Sha256 = DigestOf(file.Bytes);
    WriteLine(EncodeDeleted(r));
}

void RunRecord::Filed(const FiledPrintFile& file) {
    if (!m_file) return;
    const Outcome outcome = OutcomeOf(file.Result);
    ++m_counts[outcome];
    if (file.Resumed && m_resumed) {
        // Filed by the run this one resumes: its record as that run wrote it.
        const auto found = m_resumed->find(file.InputPath);
        if (found != m_resumed->end()) {
            if (!found->second.Errors.empty()) ++m_withErrors;
            WriteLine(EncodeFile(found->second));
            return;
        }
    }
    FileRecord r =
        RecordOf(file.InputPath, file.ListedName, file.PathCut, outcome, file.InputBytes);
    if (file.Code != 0) {
        r.OsCode = file.Code;
        r.OsText = OsErrorText(file.Code);
    }
    // Outputs that were not written, whatever the outcome says.
    if (!file.Errors.empty()) ++m_withErrors;
    for (const FiledPrintFile::OutputError& e : file.Errors)
        r.Errors.push_back({e.Path, e.Code, OsErrorText(e.Code)});
    if (file.Read) {
        // What the outputs do not show of the print file.
        r.LinesNotConverted = file.LinesNotConverted;
        r.LinesNotDrawn = file.LinesNotDrawn;
    }
    for (size_t i = 0; i < file.Outputs.size(); ++i) {
        RecordOutput o;
        o.Path = file.Outputs[i];
        o.Kind = OutputKindOfName(o.Path);
        if (i < file.OutputBytes.size()) o.Sha256 = DigestOf(file.OutputBytes[i]);
        o.Partial = file.Outputs[i] == file.PartialCopy;
        r.Outputs.push_back(std::move(o));
    }
    WriteLine(EncodeFile(r));
}

void RunRecord::NotPrintFile(const ListedPrintFile& entry, bool directory) {
    if (!m_file) return;
    ++m_counts[Outcome::NOT_PRINT_FILE];
    FileRecord r = RecordOf(entry.InputPath, entry.Name, entry.PathCut, Outcome::NOT_PRINT_FILE,
                            std::string_view());
    r.Directory = directory;
    WriteLine(EncodeFile(r));
}

void RunRecord::NotTaken(const ListedPrintFile& file) {
    if (!m_file) return;
    ++m_counts[Outcome::SKIPPED];
    WriteLine(EncodeFile(
        RecordOf(file.InputPath, file.Name, file.PathCut, Outcome::SKIPPED, std::string_view())));
}

bool RunRecord::Finish(EndRecord end) {
    if (!m_file) return m_error.empty();
    end.Deleted = m_deleted;
    end.HasDeleted = true;
    end.Counts.clear();
    for (const OutcomeName& o : kOutcomes) {
        const auto found = m_counts.find(o.Value);
        end.Counts.emplace_back(o.Count, found == m_counts.end() ? 0 : found->second);
    }
    end.Counts.emplace_back(kWithErrorsCount, m_withErrors);
    WriteLine(EncodeEnd(end));
    // On disk before it takes its final name.
    errno = 0;
    if (std::fflush(m_file) != 0) Failed(errno != 0 ? errno : EIO);
#ifdef _WIN32
    if (_commit(fileno(m_file)) != 0) Failed(errno != 0 ? errno : EIO);
#else
    if (fsync(fileno(m_file)) != 0) Failed(errno != 0 ? errno : EIO);
#endif
    if (std::fclose(m_file) != 0) Failed(errno != 0 ? errno : EIO);
    m_file = nullptr;
    if (!m_error.empty()) return false;
    std::error_code ec;
    fs::rename(m_partial, m_path, ec);
    if (ec) {
        if (m_error.empty()) m_error = ec.message();
        return false;
    }
#ifndef _WIN32
    // The rename itself on disk: the directory's entry.
    const int dir = open(ResolvedName(m_path).parent_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
#endif
    // Its successor is in place: the interrupted run's record can go.
    if (!m_keptAside.empty()) fs::remove(m_keptAside, ec);
    return true;
}
