// Synthetic report print files for tests, benchmarks and fuzz seeds.
//
// A print file holds one report page as CR LF lines; each line is a run of
// byte-framed text records (lead byte 0x03..0x07, "S", digit count, record
// number digits, length byte, text), with "~G" layout records, in-line marks
// and an optional shift-out header at the start of the first line. Real
// archive files cannot leave the hospital, so everything here is invented:
// facilities, users, patients and results alike.
//
// Three levels, each usable on its own:
//   PrintLine     one raw line built record by record, for exact fixtures;
//   BuildReport   one whole report from a description (header fields, body
//                 lines, edge-case switches), with what a correct conversion
//                 of it yields (ReportTruth);
//   VolumeGenerator / WriteVolume  a directory of numbered report files in a
//                 seeded, tunable mix of known, unknown and edge-case reports.
//
// Everything is deterministic for a seed: the random numbers come from our own
// splitmix64, never from the standard library's distributions, whose results
// differ between implementations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark::gen {

// splitmix64: tiny, fast and the same everywhere.
class Rng {
  public:
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t Next();
    // Uniform in [lo, hi]; lo when hi <= lo.
    int Range(int lo, int hi);
    // True in pct cases out of 100.
    bool Percent(int pct) { return Range(0, 99) < pct; }
    template <class T, size_t N> const T& Pick(const T (&items)[N]) {
        return items[Range(0, int(N) - 1)];
    }

  private:
    uint64_t m_state;
};

// The shift-out header that may open the first line of a report: 0x0E, the
// length and bytes of each of the two fields and of the report key, then any
// ignored bytes up to the text record that must follow it.
struct ShiftOut {
    std::string first; // at most 255 bytes each
    std::string second;
    std::string key;
    std::string rest;

    // The header text a decoder builds from it: "MD:SO:<first>,<second>:MKey=0x<hex>:".
    std::string HeaderText() const;
};

// One raw print line, without its CR LF, built record by record.
class PrintLine {
  public:
    static constexpr int kMaxNumber = 99999; // five digits, lead byte 0x07
    static constexpr size_t kMaxText = 255;  // one length byte

    explicit PrintLine(int firstNumber = 1) : m_next(firstNumber) {}

    // Opens the line with a shift-out header; the record after it must carry a
    // one-digit number (prefix 03 53 01), as a real header is followed.
    PrintLine& WithShiftOut(const ShiftOut& so);
    // A text record with the next record number. Text longer than 255 bytes
    // goes into as many records as it needs.
    PrintLine& Text(std::string_view text);
    // A text record with the given number (clamped to 0..99999) and at most
    // 255 bytes of text; the rest of a longer text is dropped.
    PrintLine& Numbered(int number, std::string_view text);
    // The size record "~GSZ,M,0,<w>,0,L,;": later records of the line are
    // padded with blanks to the cell width.
    PrintLine& CellMode(int width);
    // Bytes exactly as given, for broken framing; Expected() ignores them.
    PrintLine& Raw(std::string_view bytes);

    const std::string& Bytes() const { return m_bytes; }
    // The line as a correct decoder returns it, for the records added through
    // Text, Numbered and CellMode (a "~GSZ" record given as Text does not set
    // the cell width here; use CellMode).
    std::string Expected() const;
    int NextNumber() const { return m_next; }
    bool HasShiftOut() const { return m_hasShiftOut; }

  private:
    struct Rec {
        int number;
        std::string text;
        int cellWidth; // 0 unless a cell mode is in force
    };
    std::string m_bytes;
    std::vector<Rec> m_records;
    int m_cellWidth = 0;
    int m_next;
    bool m_hasShiftOut = false;
};

// The header block of a report: three lines that carry the labels in the
// order the conversion searches for them, then a rule.
//   RUN DATE: dd/mm/yy      <facility>                PAGE n
//   RUN TIME: hhmm          <title>
//   RUN USER: NAME          <subtitle>            [,TOKEN.R.,;]
// Every value is followed by a blank inside its own record text, as padded
// print lines are, so a copy that stops at a blank ends right after it.
struct ReportHeader {
    std::string runDate = "15/06/17";
    std::string runTime = "1432";
    std::string page = "1";
    std::string runUser = "OPER1";
    std::string token = "LAB.R."; // must end in ".R." and hold no comma
    std::string facility = "LAKESIDE VALLEY HOSPITAL";
    std::string title = "LABORATORY CUMULATIVE REPORT";
    std::string subtitle;
    bool hasRunDate = true;
    bool hasPage = true;
    bool hasRunTime = true;
    bool hasRunUser = true;
    bool hasToken = true;
    // The token marker as visible text ",LAB.R.,;" at the end of the user
    // line instead of inside a "~G2,LAB.R.,;" layout record.
    bool tokenInText = false;
};

// One body line. With a cell width the text is cut into cells of that width,
// each sent right-trimmed and padded back by the decoder's cell mode.
struct BodyLine {
    BodyLine(std::string lineText = " ", int lineCellWidth = 0, std::string lineLeadRecord = "")
        : text(std::move(lineText)), cellWidth(lineCellWidth),
          leadRecord(std::move(lineLeadRecord)) {}
    std::string text;
    int cellWidth = 0;
    std::string leadRecord; // a layout record sent first, such as "~G1,"
};

struct ReportSpec {
    bool withHeader = true;
    ReportHeader header;
    int width = 80; // printed width of the header lines; 132 for A3 reports
    std::optional<ShiftOut> shiftOut;
    std::vector<BodyLine> body;
    int firstRecordNumber = 2; // numbers run on through the file
    uint64_t splitSeed = 0;    // where plain lines are cut into records
    // Edge cases. Line indexes count the report's lines from 0, header included.
    int emptyLineAfter = -1; // an empty raw line after this many lines (0: first line empty)
    int nulInLine = -1;      // this line ends with a record whose text holds a NUL byte
    bool noFinalCrLf = false;
};

// What a correct conversion of a report yields, in the simplest terms.
struct ReportTruth {
    bool known = false;
    // The header fields as the capture on the raw text reads them (empty when
    // the label is missing, its value empty, or the text ends before it).
    std::string runDate, runTime, page, runUser, token;
    std::string headerText;         // "MD:SO:..." when the first line is converted with one
    std::vector<std::string> lines; // decoded lines the conversion keeps
    std::string outputBase;         // empty for an unknown report
};

struct Report {
    std::string bytes;
    ReportTruth truth;
};

Report BuildReport(const ReportSpec& shape);

// The output base name of a report with these header fields, empty when it
// is not nameable: USER_TOKEN_yyyy_mm_dd_hhmm_ppp.
std::string ExpectedOutputBase(const std::string& runDate, const std::string& runTime,
                               const std::string& page, const std::string& runUser,
                               const std::string& token);

// ---- Volumes ----

struct VolumeOptions {
    uint64_t seed = 1;
    int count = 100;      // *.md files in the volume directory
    int volume = 2001;    // directory V00<volume>
    int knownPct = 85;    // ordinary reports that are known
    int duplicatePct = 2; // known reports that repeat an earlier header
    int widePct = 5;      // reports wider than 80 columns (A3)
    int shiftOutPct = 50; // reports whose first line has a shift-out header
    bool edgeCases = false;
};

struct GeneratedFile {
    std::string name; // relative to the volume directory, "/" between parts
    std::string bytes;
    bool converted = true; // false: a run must skip it (other extension, sub-directory)
    bool duplicate = false;
    std::string note; // the edge case it shows; empty for an ordinary report
    ReportTruth truth;
};

// Makes the files of one volume one at a time: first the count *.md files
// (the edge-case reports first when asked for), then the files a run skips.
class VolumeGenerator {
  public:
    explicit VolumeGenerator(const VolumeOptions& options);
    bool Next(GeneratedFile& file);
    int Total() const;

  private:
    GeneratedFile Ordinary(int index);
    GeneratedFile EdgeCase(int index);
    GeneratedFile SkippedFile(int index);

    VolumeOptions m_options;
    int m_index = 0;
    std::vector<ReportHeader> m_recentKnown;
    size_t m_recentNext = 0;
    ReportHeader m_tripleHeader;
};

std::vector<GeneratedFile> GenerateVolume(const VolumeOptions& options);

// The directory name of a volume: "V00" and the number.
std::string VolumeDirName(int volume);

struct WriteOptions {
    std::string outDir;
    bool flat = false;  // write into outDir itself instead of outDir/V00<volume>
    bool force = false; // write into a directory that already holds entries
    std::function<void(int done, int total)> progress;
    std::function<void(const GeneratedFile& file)> onFile; // after each file is written
};

struct WriteSummary {
    std::string dir; // where the files went
    int mdFiles = 0, known = 0, unknown = 0, duplicates = 0, skipped = 0;
    std::vector<GeneratedFile> notable; // edge cases and skipped files, without bytes or lines
};

// Writes a volume to disk. False with a message in error when the directory
// cannot be made, already holds entries (without force) or a file cannot be
// written.
bool WriteVolume(const VolumeOptions& options, const WriteOptions& where, WriteSummary& summary,
                 std::string& error);

} // namespace quillmark::gen
