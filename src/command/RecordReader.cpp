// Reading a report back (see RecordReader.h).
#include "command/RecordReader.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "win32/Win32Drives.h"
#include "win32/Win32Trust.h"

#ifndef O_CLOEXEC
// A platform without one of these flags gets 0, so OR-ing it into the open call changes nothing.
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

// Also closes the file of an Open that refused after opening it: those returns leave m_fd set.
ReportFile::~ReportFile() {
#ifdef _WIN32
    if (m_fd >= 0) _close(m_fd);
#else
    if (m_fd >= 0) close(m_fd);
#endif
}

std::string ReportFile::Open(const std::string& hostPath, bool ownOnly) {
    if (ownOnly) {
        const std::string why = Win32ForeignControl(hostPath);
        if (!why.empty()) return why;
    }
    // Without blocking: a FIFO at the name is not waited on (it is refused
    // below, as anything but a regular file is).
#ifdef _WIN32
    m_fd = _open(hostPath.c_str(), _O_RDONLY | _O_BINARY);
#else
    m_fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
#endif
    if (m_fd < 0) return std::strerror(errno);
    struct stat st {};
    // Asks about the open descriptor, not the name, so the answer holds for the very file that
    // Read will read.
    if (fstat(m_fd, &st) != 0) return std::strerror(errno);
    if ((st.st_mode & S_IFMT) != S_IFREG) return "it is not a regular file";
    if (static_cast<uint64_t>(st.st_size) > kMaxReportBytes)
        return "it is too large for a report (" + std::to_string(st.st_size) + " bytes; at most " +
               std::to_string(kMaxReportBytes) + ")";
    if (ownOnly) {
        // The file opened is the one looked at.
        const std::string why = Win32ForeignControlOfOpen(m_fd);
        if (!why.empty()) return why;
    }
    m_mtime = static_cast<int64_t>(st.st_mtime);
    // 64 KiB. Read depends on the buffer not being empty: a read of zero bytes would look like the
    // end of the file.
    m_buffer.resize(size_t(1) << 16);
    return std::string();
}

bool ReportFile::Rewind() {
    if (m_fd < 0) return false;
#ifdef _WIN32
    if (_lseeki64(m_fd, 0, SEEK_SET) != 0) return false;
#else
    if (lseek(m_fd, 0, SEEK_SET) != 0) return false;
#endif
    // With both offsets at 0 nothing buffered is left over, so the next Read starts with a fresh
    // block from the file's beginning.
    m_at = m_end = 0;
    m_read = m_line = 0;
    m_eof = false;
    m_digest.Finish(); // afresh
    return true;
}

// Gathers a line across as many blocks as it spans. A 100,000 byte line at the start of a block
// takes 65,536 bytes, refills the buffer, then takes the other 34,464 up to the newline.
ReportFile::Next ReportFile::Read(std::string& line, std::string& why) {
    line.clear();
    if (m_fd < 0) {
        why = "it is not open";
        return FAILED;
    }
    for (;;) {
        const char* from = m_buffer.data() + m_at;
        const void* nl = std::memchr(from, '\n', m_end - m_at);
        const size_t take =
            nl ? static_cast<size_t>(static_cast<const char*>(nl) - from) : m_end - m_at;
        // Tested before the append, so line never grows past the limit however long the input runs
        // without a newline. m_line counts finished lines, hence the + 1.
        if (line.size() + take > kMaxRecordLine) {
            why = "line " + std::to_string(m_line + 1) + " is longer than a record can be (" +
                  std::to_string(kMaxRecordLine) + " bytes)";
            return FAILED;
        }
        line.append(from, take);
        m_at += take;
        if (nl) {
            ++m_at;
            ++m_line;
            return LINE;
        }
        // Reached only once the buffer is used up. Bytes without a newline stay in line on CUT, so
        // callers must go by the result and not by the text.
        if (m_eof) return line.empty() ? END : CUT;
#ifdef _WIN32
        const int n = _read(m_fd, m_buffer.data(), static_cast<unsigned>(m_buffer.size()));
#else
        const ssize_t n = read(m_fd, m_buffer.data(), m_buffer.size());
        // The buffer is used up here, so going round again takes nothing and simply repeats the
        // read.
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) {
            why = std::strerror(errno);
            return FAILED;
        }
        m_at = 0;
        m_end = static_cast<size_t>(n);
        m_eof = n == 0;
        m_read += static_cast<uint64_t>(n);
        // Counted again although Open looked at the size, since the file can grow while it is
        // read.
        if (m_read > kMaxReportBytes) {
            why = "it is too large for a report (more than " + std::to_string(kMaxReportBytes) +
                  " bytes)";
            return FAILED;
        }
        // Whole blocks are hashed, newlines included, so the digest runs ahead of the lines
        // returned and covers the file only once the end is reached.
        m_digest.Add(std::string_view(m_buffer.data(), m_end));
    }
}

std::string ReadReport(ReportFile& file, const RecordVisitor& visit, ReportSummary& summary) {
    summary = ReportSummary();
    std::string line, why;
    std::optional<VolumePaths> volume;
    Record record;
    for (;;) {
        const ReportFile::Next next = file.Read(line, why);
        if (next == ReportFile::FAILED) return why;
        if (next == ReportFile::CUT) summary.Cut = true;
        if (next != ReportFile::LINE) break;
        const std::string where = "line " + std::to_string(file.Line());
        if (summary.End) return "it goes on after its end record (" + where + ")";
        ++summary.Records;
        // An unset volume marks the first line, and the null pointer makes DecodeRecord insist on
        // a start record there.
        const DecodeResult decoded = DecodeRecord(line, volume ? &*volume : nullptr, record, why);
        if (decoded == DecodeResult::NEWER)
            return "it is of format " + std::to_string(record.Start.Format) +
                   ", newer than this program reads (" + std::to_string(kRecordFormat) +
                   "): read it with the version of quillmark-batch that wrote it, or a later one";
        if (decoded != DecodeResult::DECODED) {
            if (!volume) return "it is no report of quillmark-batch (its first line " + why + ")";
            // Matches the beginning of DecodeRecord's own wording; if that text changes, the
            // general message below is given instead.
            if (why.rfind("is a second start record", 0) == 0)
                return "it holds a second start record (" + where + ")";
            return where + " " + why;
        }
        if (!volume) {
            summary.Start = record.Start;
            volume = VolumePaths::Of(record.Start.Input);
        } else if (record.Type == Record::END) {
            summary.End = record.End;
        }
        // Called after the summary is updated, so a visitor that looks at it already finds this
        // record's start or end there.
        if (!visit(record, why)) return where + " " + why;
    }
    // Taken only after END or CUT; a report refused earlier leaves Sha256 empty.
    summary.Sha256 = file.Digest();
    if (!volume) return summary.Cut ? "its only line is cut off" : "it is empty";
    return std::string();
}

// Packs the first 32 hex digits into two 64-bit halves, 16 digits each, the first digit highest.
// Paths are compared byte for byte through their digest, so two spellings of one file are two
// keys.
PathSet::Key PathSet::KeyOf(const std::string& path) {
    const std::string hex = Sha256Hex(path);
    Key key;
    for (size_t i = 0; i < 32 && i < hex.size(); ++i) {
        const char c = hex[i];
        // Needs lower-case hex: 'c' gives 99 - 97 + 10 = 12.
        const uint64_t d = static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        (i < 16 ? key.a : key.b) = ((i < 16 ? key.a : key.b) << 4) | d;
    }
    return key;
}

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
            // Fetched before the close below, which could replace the last error.
            code = OsLastError();
            break;
        }
        if (n == 0) break;
        digest.Add(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    OsFileClose(file);
    const std::string found = digest.Finish(); // the stream starts afresh either way
    // After a failed read the digest covers only part of the file, so it is dropped.
    return code != 0 ? std::string() : found;
}

std::string ReportHostPath(const std::string& path) {
    // A letter and a colon are enough to count as a drive path; other names pass through unchanged
    // as host paths. The cast keeps bytes above 0x7F from reaching isalpha as negative values.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return Win32HostPath(path);
    return path;
}
