// Fuzz target: the run log's record and the formatted write under it, with
// its "%T" expansion and its CR insertion.
//
// The input is a message as a caller passes it through "%s" (a path, say).
// It is written once with OsFileWriteFmt and once as a run-log record, and
// the bytes on disk are compared with what the rules give (the record shows
// its control characters as \xNN first, all but its closing line feeds):
//   - the text is formatted into 4096 characters (the log's message and line
//     into 1024 each: a line is the 20-character timestamp, ": " and the
//     message, cut to 1023 characters, then a line feed);
//   - every "%T(Time)" becomes a date text "yyyy/mm/dd::hh:mm:ss" and every
//     other "%T" vanishes, in one pass from the left;
//   - every LF that does not follow a CR gets one.
// The date texts are matched by shape, as the clock may tick during a write.
// A text without "%T" goes through the fixed buffer, which may cut the end of
// a text whose added CRs do not fit; what is written is then a beginning of
// the expected text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/OsFile.h"
#include "os/OsLog.h"
#include "os/OsShown.h"
#include "win32/Win32Drives.h"
#include "FuzzDrive.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFmtBuffer = 4096;
constexpr size_t kLogLine = 1024;
const char kDateShape[] = "####/##/##::##:##:##"; // '#' stands for a digit

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "LogWriteFuzz: %s\n", what);
        std::abort();
    }
}

// A text in which some characters are only known by shape (a digit).
struct Pattern {
    std::string text;
    std::vector<bool> digit;
    std::vector<bool> added; // a CR put in front of an LF by the write
    void Add(char c, bool isDigit = false, bool isAdded = false) {
        text += c;
        digit.push_back(isDigit);
        added.push_back(isAdded);
    }
    void AddDate() {
        for (const char* p = kDateShape; *p; ++p)
            Add(*p == '#' ? '0' : *p, *p == '#');
    }
};

bool Matches(const Pattern& p, const std::string& bytes, size_t count) {
    if (count > p.text.size() || bytes.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (p.digit[i] ? !(bytes[i] >= '0' && bytes[i] <= '9') : bytes[i] != p.text[i])
            return false;
    }
    return true;
}

// The formatted write of `text` (already formatted, cut to its buffer).
Pattern Expected(const Pattern& formatted, bool* hasTime) {
    Pattern expanded;
    const std::string& t = formatted.text;
    *hasTime = t.find("%T") != std::string::npos;
    for (size_t i = 0; i < t.size();) {
        if (*hasTime && t[i] == '%' && i + 1 < t.size() && t[i + 1] == 'T' && !formatted.digit[i]) {
            if (t.compare(i, 8, "%T(Time)") == 0) {
                expanded.AddDate();
                i += 8;
            } else {
                i += 2;
            }
            continue;
        }
        expanded.Add(t[i], formatted.digit[i]);
        ++i;
    }
    Pattern out;
    for (size_t i = 0; i < expanded.text.size(); ++i) {
        if (expanded.text[i] == '\n' && (i == 0 || expanded.text[i - 1] != '\r'))
            out.Add('\r', false, true);
        out.Add(expanded.text[i], expanded.digit[i]);
    }
    return out;
}

void CheckWritten(const Pattern& expected, bool hasTime, const std::string& written,
                  const char* what) {
    if (hasTime || expected.text.size() <= kFmtBuffer - 1) {
        Check(Matches(expected, written, expected.text.size()), what);
    } else {
        // Cut by the fixed buffer: a beginning of the text that never ends
        // with a CR the write added (its LF always comes with it). A CR of
        // the text itself may end it.
        Check(written.size() <= kFmtBuffer - 1 && Matches(expected, written, written.size()), what);
        Check(written.empty() || !expected.added[written.size() - 1], what);
    }
}

std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path dir = FuzzDriveC() / "Corvane";
    // "%s" takes the message up to its first NUL.
    const std::string message(reinterpret_cast<const char*>(data),
                              strnlen(reinterpret_cast<const char*>(data), size));

    // The formatted write on its own.
    {
        const fs::path host = dir / "write.txt";
        HANDLE h = OsFileOpen("C:\\Corvane\\write.txt", "-+w");
        Check(h != nullptr, "cannot open the file to write");
        const int32_t n = OsFileWriteFmt(h, "%s", message.c_str());
        OsFileClose(h);
        const std::string written = ReadHost(host);
        Check(n == static_cast<int32_t>(written.size()), "the byte count is not what was written");

        Pattern formatted;
        for (size_t i = 0; i < message.size() && i < kFmtBuffer - 1; ++i)
            formatted.Add(message[i]);
        bool hasTime = false;
        CheckWritten(Expected(formatted, &hasTime), hasTime, written,
                     "OsFileWriteFmt wrote other bytes");
    }

    // One record of the run log.
    {
        static COsLog log;
        static bool pointed = log.SetPath("C:\\Corvane\\Quillmark.log") == 0;
        Check(pointed, "cannot point the log at its file");
        const fs::path host = dir / "Quillmark.log";
        std::error_code ec;
        fs::remove(host, ec);
        Check(log.Write("%s", message.c_str()) == 0, "the log record failed");
        const std::string written = ReadHost(host);

        // The record shows the message's control characters as \xNN
        // (OsShownText), all but its closing line feeds, and is cut to its
        // buffer again.
        std::string record = message.substr(0, kLogLine - 1);
        const size_t body = record.find_last_not_of('\n') + 1; // 0 when all are line feeds
        record = OsShownText(record.substr(0, body)) + record.substr(body);
        record.resize(std::min(record.size(), kLogLine - 1));
        Pattern line;
        line.AddDate();
        line.Add(':');
        line.Add(' ');
        for (size_t i = 0; i < record.size() && i < kLogLine - 1 && line.text.size() < kLogLine - 1;
             ++i)
            line.Add(record[i]);
        line.Add('\n');
        bool hasTime = false;
        CheckWritten(Expected(line, &hasTime), hasTime, written,
                     "the log record holds other bytes");
    }
    return 0;
}
