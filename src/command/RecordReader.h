// Reading a --report file back, for --verify and --resume alike: one line at
// a time, so that memory stays flat however many records it holds; only a
// regular file, opened without blocking (a FIFO, a device, a directory are
// refused, never waited on or read without end); no line longer than
// kMaxRecordLine and no file larger than kMaxReportBytes; every line decoded
// by the record model (Record.h), its paths checked against the volume its
// start record names.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "command/Record.h"
#include "os/Sha256.h"

// A record is a few hundred bytes; its start names at most 26 drives.
inline constexpr size_t kMaxRecordLine = size_t(1) << 20;
// Half a million files' records fit many times over.
inline constexpr uint64_t kMaxReportBytes = uint64_t(4) << 30;

class ReportFile {
  public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens the report at the host path: "" when it is open, else why not.
    // With `ownOnly`, a file that another account owns or could replace (it,
    // or a directory above it, is writable by others) is refused too: what
    // is read from it will be acted on.
    std::string Open(const std::string& hostPath, bool ownOnly);

    enum Next { LINE, END, CUT, FAILED };
    // The next line, without its newline: LINE; END after the last; CUT
    // when the file ends in a line without its newline (a run killed while
    // it wrote it: that line is not on the record, and not returned);
    // FAILED with why (a read error, a line or a file too long).
    Next Read(std::string& line, std::string& why);
    // Back to the first line, to read the file again.
    bool Rewind();
    // The SHA-256 of the bytes read since Open or Rewind (once at END or CUT).
    std::string Digest() { return m_digest.Finish(); }
    uint64_t Line() const { return m_line; }
    // When the file was last changed (seconds since 1970).
    int64_t ModifiedTime() const { return m_mtime; }

  private:
    int m_fd = -1;
    std::vector<char> m_buffer;
    size_t m_at = 0, m_end = 0;
    uint64_t m_read = 0, m_line = 0;
    int64_t m_mtime = 0;
    bool m_eof = false;
    Sha256Stream m_digest;
};

// What a report says of its run, read whole.
struct ReportSummary {
    StartRecord Start;
    std::optional<EndRecord> End;
    bool Cut = false;     // its last line was cut off
    std::string Sha256;   // of its bytes
    uint64_t Records = 0; // lines read
};

// Reads the report open in `file` from its first line: each record is
// decoded and handed to `visit` (which may refuse it: false with why), its
// start and end kept in `summary`. "" when every line is a record of one
// run, else why not, as a clause after the report's name ("it is empty",
// "line 7 names an output that is no drive path of its volume: ...", "it is
// of format 3, newer than this program reads (2)"). Nothing is read after
// an end record.
using RecordVisitor = std::function<bool(const Record& record, std::string& why)>;
std::string ReadReport(ReportFile& file, const RecordVisitor& visit, ReportSummary& summary);

// Whether one path has been claimed already: a set of paths, each held as
// 16 bytes of its SHA-256, so that a report's half a million outputs take
// little memory.
class PathSet {
  public:
    // False when `path` was in the set already.
    bool Insert(const std::string& path) { return m_keys.insert(KeyOf(path)).second; }
    bool Contains(const std::string& path) const { return m_keys.count(KeyOf(path)) != 0; }
    size_t Size() const { return m_keys.size(); }

  private:
    struct Key {
        uint64_t a = 0, b = 0;
        bool operator==(const Key& o) const { return a == o.a && b == o.b; }
    };
    struct Hash {
        size_t operator()(const Key& k) const { return static_cast<size_t>(k.a); }
    };
    static Key KeyOf(const std::string& path);
    std::unordered_set<Key, Hash> m_keys;
};

// The SHA-256 of the file at drive path `path`, read once in pieces of
// `buffer` through the drive layer, which follows no link: "" when it cannot
// be read (its Os code in `code`) or the platform's digest failed (`code` 0).
std::string DriveFileSha256(const std::string& path, std::vector<char>& buffer,
                            Sha256Stream& digest, int32_t& code);

// A report named by a host or drive path ("C:\\Reports\\run.jsonl"): its
// host path, "" when its drive is not mapped.
std::string ReportHostPath(const std::string& path);
