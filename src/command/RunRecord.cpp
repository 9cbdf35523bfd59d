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

const char* OutcomeName(FiledPrintFile::Filing outcome) {
    switch (outcome) {
    case FiledPrintFile::KNOWN:
        return "known";
    case FiledPrintFile::UNKNOWN:
        return "unknown";
    case FiledPrintFile::FAILED:
        break;
    }
    return "failed";
}

// The digest of bytes the run read or wrote, or null for a file it never read.
std::string JsonDigest(std::string_view bytes) {
    if (bytes.data() == nullptr) return "null";
    const std::string digest = Sha256Hex(bytes);
    return digest.empty() ? std::string("null") : JsonString(digest);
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

// The fields every record starts with: the input's paths, how it was filed,
// and the digest of what the run read of it (null when it read nothing: a
// cut path, a name no path can hold, a file that could not be opened, or a
// file the run never took).
std::string RecordStart(const std::string& input, const std::string& name, bool pathCut,
                        const char* outcome, std::string_view read) {
    std::string line = "{\"input\":" + JsonString(input);
    line += ',';
    line += JsonHostFields(HostPathOf(input, name));
    line += ",\"outcome\":\"";
    line += outcome;
    line += '"';
    if (pathCut) line += ",\"path_cut\":true";
    line += ",\"sha256\":" + JsonDigest(read);
    return line;
}

} // namespace

std::string JsonFileDigest(const std::string& hostPath) {
    // Where it is as a path that needs no current directory.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(hostPath, ec);
    std::string object = "{";
    object += JsonHostFields(ec ? hostPath : absolute.string());
    object += ",\"sha256\":";
    // Read in pieces: a volume's CSV index runs to tens of megabytes.
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return object + "null}";
    Sha256Stream digest;
    std::vector<char> piece(size_t(1) << 16);
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        digest.Add(std::string_view(piece.data(), static_cast<size_t>(in.gcount())));
    const std::string found = digest.Finish();
    if (in.bad() || found.empty()) return object + "null}";
    return object + JsonString(found) + "}";
}

std::string JsonDriveMapping() {
    std::string mapping = "{";
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (DWORD(1) << i))) continue;
        const char root[] = {static_cast<char>('A' + i), ':', '\\', '\0'};
        if (mapping.size() > 1) mapping += ',';
        mapping += JsonString(std::string_view(root, 1));
        mapping += ":{";
        mapping += JsonHostFields(Win32HostPath(root));
        mapping += '}';
    }
    return mapping + "}";
}

std::string JsonString(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

#ifndef _WIN32
namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t Utf8Length(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    size_t n;
    uint32_t cp;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The locale's character set is another than UTF-8 (ISO-8859-1, ...): its
// file names are not UTF-8 text even where their bytes happen to be valid
// UTF-8. The C locale's ASCII holds no byte above 0x7F, so a host there
// spells its names as the system's tools do, in UTF-8.
bool LocaleIsNotUtf8() {
    static const bool other = [] {
        locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
        if (!locale) return false;
        const std::string codeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        return codeset != "UTF-8" && codeset != "ANSI_X3.4-1968" && codeset != "ASCII";
    }();
    return other;
}

} // namespace
#endif

std::string JsonHostFields(std::string_view host) {
#ifdef _WIN32
    return "\"host\":" + JsonString(host);
#else
    bool utf8 = !LocaleIsNotUtf8();
    bool wide = false; // any byte above 0x7F
    for (size_t i = 0; utf8 && i < host.size();) {
        const size_t n = Utf8Length(host, i);
        if (n == 0) utf8 = false;
        if (n > 1) wide = true;
        i += n;
    }
    if (!utf8) return "\"host\":" + JsonString(host) + ",\"host_encoding\":\"latin1\"";
    if (!wide) return "\"host\":" + JsonString(host);
    // Valid UTF-8: the bytes above 0x7F as they are, every other byte as
    // JsonString writes it.
    std::string out = "\"host\":\"";
    size_t i = 0;
    while (i < host.size()) {
        const size_t n = Utf8Length(host, i);
        if (n > 1) {
            out.append(host.data() + i, n);
        } else {
            const std::string one = JsonString(host.substr(i, 1));
            out.append(one, 1, one.size() - 2);
        }
        i += n;
    }
    return out + "\"";
#endif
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
    // looks only, at what the try would meet.
    errno = 0;
    const int fd = lookOnly ? LookFresh(m_partial) : CreateFresh(m_partial);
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
    std::remove(m_partial.c_str());
    return std::string();
}

int RunRecord::Begin(const std::string& startRecord) {
    if (m_file) return 0;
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
    for (const std::string& line : m_carried) {
        WriteLine(line);
        ++m_deleted;
    }
    return 0;
}

int RunRecord::BeginRefusal(const std::string& startRecord) {
    // The report of the run that made the outputs on disk stays their
    // record: a run that changed nothing does not replace it.
    std::error_code ec;
    m_carried.clear(); // a refused run deleted nothing, and resumes nothing
    if (!m_file && fs::is_regular_file(fs::symlink_status(m_path, ec))) {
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
    std::string line = "{\"record\":\"deleted\",\"path\":" + JsonString(file.Path);
    line += ',';
    line += JsonHostFields(Win32HostPath(file.Path));
    line += ",\"size\":" + std::to_string(file.Size);
    line += ",\"sha256\":" + JsonDigest(file.Bytes) + "}";
    WriteLine(line);
}

void RunRecord::Filed(const FiledPrintFile& file) {
    if (!m_file) return;
    ++m_counts[OutcomeName(file.Result)];
    if (file.Resumed) {
        // Filed by the run this one resumes: its record as that run wrote it.
        WriteLine(file.Resumed->Record);
        return;
    }
    std::string line = RecordStart(file.InputPath, file.ListedName, file.PathCut,
                                   OutcomeName(file.Result), file.InputBytes);
    if (file.Code != 0) {
        line += ",\"os_code\":" + std::to_string(file.Code);
        line += ",\"os_text\":" + JsonString(OsErrorText(file.Code));
    }
    if (!file.Errors.empty()) {
        // Outputs that were not written, whatever the outcome says.
        ++m_counts["with_errors"];
        line += ",\"errors\":[";
        for (size_t i = 0; i < file.Errors.size(); ++i) {
            if (i > 0) line += ',';
            line += "{\"path\":" + JsonString(file.Errors[i].Path);
            line += ",\"os_code\":" + std::to_string(file.Errors[i].Code);
            line += ",\"os_text\":" + JsonString(OsErrorText(file.Errors[i].Code)) + "}";
        }
        line += ']';
    }
    if (file.Read) {
        // What the outputs do not show of the print file.
        line += ",\"lines_not_converted\":" + std::to_string(file.LinesNotConverted);
        line += ",\"lines_not_drawn\":" + std::to_string(file.LinesNotDrawn);
    }
    line += ",\"outputs\":[";
    for (size_t i = 0; i < file.Outputs.size(); ++i) {
        if (i > 0) line += ',';
        line += "{\"path\":" + JsonString(file.Outputs[i]);
        const std::string_view written =
            i < file.OutputBytes.size() ? file.OutputBytes[i] : std::string_view();
        line += ",\"sha256\":" + JsonDigest(written);
        if (file.Outputs[i] == file.PartialCopy) line += ",\"partial\":true";
        line += '}';
    }
    line += "]}";
    WriteLine(line);
}

void RunRecord::NotPrintFile(const ListedPrintFile& entry, bool directory) {
    if (!m_file) return;
    ++m_counts["not_a_print_file"];
    std::string line = RecordStart(entry.InputPath, entry.Name, entry.PathCut, "not a print file",
                                   std::string_view());
    if (directory) line += ",\"directory\":true";
    WriteLine(line + ",\"outputs\":[]}");
}

void RunRecord::NotTaken(const ListedPrintFile& file) {
    if (!m_file) return;
    ++m_counts["skipped"];
    WriteLine(RecordStart(file.InputPath, file.Name, file.PathCut, "skipped", std::string_view()) +
              ",\"outputs\":[]}");
}

bool RunRecord::Finish(const std::string& endFields) {
    if (!m_file) return m_error.empty();
    std::string counts;
    for (const char* outcome :
         {"known", "unknown", "failed", "skipped", "not_a_print_file", "with_errors"}) {
        const auto found = m_counts.find(outcome);
        if (!counts.empty()) counts += ',';
        counts += '"';
        counts += outcome;
        counts += "\":";
        counts += std::to_string(found == m_counts.end() ? 0 : found->second);
    }
    WriteLine("{\"record\":\"end\"," + endFields + ",\"deleted\":" + std::to_string(m_deleted) +
              ",\"counts\":{" + counts + "}}");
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
    return true;
}
