// Synthetic report print files: record framing, report layout, volume mix.
//
// The report text is invented from small word lists. It never holds the
// header labels, the ".R.,;" marker, a "~" outside the marks we place on
// purpose, CR, LF or NUL, so the only header the conversion finds in a file
// is the one we put there, and the truth we return is exact.
#include "generator/PrintFileGen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quillmark::gen {

namespace fs = std::filesystem;

// ---- Rng ----

uint64_t Rng::Next() {
    // This is the SplitMix64 step: the state moves on by a fixed odd constant and a mixed copy of
    // it is returned. All arithmetic is unsigned and wraps modulo 2^64, so a given seed yields the
    // same sequence on every host.
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Both ends are inclusive: Range(2, 4) has a span of 3 and yields 2, 3 or 4. An empty or reversed
// range returns lo without drawing, so it does not advance the stream. The 64-bit arithmetic keeps
// hi - lo from overflowing for far-apart ints.
int Rng::Range(int lo, int hi) {
    if (hi <= lo) return lo;
    uint64_t span = uint64_t(int64_t(hi) - int64_t(lo)) + 1;
    return int(int64_t(lo) + int64_t(Next() % span));
}

// ---- Record framing ----

std::string ShiftOut::HeaderText() const {
    // Each key byte becomes two upper-case hex digits, high half first. With first "AB", second
    // "12" and key bytes 1F A0 the result is "MD:SO:AB,12:MKey=0x1FA0:". The loop variable is
    // unsigned so that bytes of 0x80 and above index the table correctly instead of going
    // negative. The rest field is not part of this text.
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "MD:SO:" + first + "," + second + ":MKey=0x";
    for (unsigned char c : key) {
        s += kHex[c >> 4];
        s += kHex[c & 15];
    }
    s += ':';
    return s;
}

// Writes the byte 0x0E, then three fields, each as a length byte and at most kMaxText characters,
// so "AB" goes out as 02 41 42. The rest follows with no length of its own. Nothing is added to
// m_records, so the header leaves no trace in Expected().
PrintLine& PrintLine::WithShiftOut(const ShiftOut& so) {
    auto field = [this](const std::string& f) {
        size_t n = std::min(f.size(), kMaxText);
        m_bytes += char(n);
        m_bytes.append(f, 0, n);
    };
    m_bytes += '\x0E';
    field(so.first);
    field(so.second);
    field(so.key);
    m_bytes += so.rest;
    m_hasShiftOut = true;
    return *this;
}

PrintLine& PrintLine::Text(std::string_view text) {
    // The loop runs at least once, so an empty text still writes one empty record. A text longer
    // than kMaxText goes out as several records, each taking the next number through Numbered().
    do {
        std::string_view part = text.substr(0, kMaxText);
        Numbered(m_next, part);
        text.remove_prefix(part.size());
    } while (!text.empty());
    return *this;
}

// Writes one record: lead byte, 'S', digit count, digits, text length, text. Number 57 with text
// "AB" gives 04 'S' 02 '5' '7' 02 'A' 'B'. The number is clamped and an overlong text is cut here,
// not split; Text() does the splitting. An empty text gets a length byte of zero, which is a NUL
// in the file.
PrintLine& PrintLine::Numbered(int number, std::string_view text) {
    number = std::clamp(number, 0, kMaxNumber);
    text = text.substr(0, kMaxText);
    char digits[8];
    int d = std::snprintf(digits, sizeof digits, "%d", number);
    m_bytes += char(0x02 + d); // lead byte 0x03..0x07 by digit count
    m_bytes += 'S';
    m_bytes += char(d);
    m_bytes.append(digits, size_t(d));
    m_bytes += char(text.size());
    m_bytes.append(text);
    // The bytes and this list must stay in step, because Expected() replays the list and does not
    // parse the bytes. Each record keeps the cell width in force when it was written, so a later
    // CellMode() does not alter earlier records.
    m_records.push_back({number, std::string(text), m_cellWidth});
    // At the top of the range the number stops rising, so further records repeat kMaxNumber.
    m_next = std::min(number + 1, kMaxNumber);
    return *this;
}

// The width is sent as a layout record of its own, for 16 "~GSZ,M,0,16,0,L,;". It is stored after
// that record is written and applies to the records that follow on this PrintLine; another line
// has to send it again.
PrintLine& PrintLine::CellMode(int width) {
    char text[40];
    std::snprintf(text, sizeof text, "~GSZ,M,0,%d,0,L,;", width);
    Numbered(m_next, text);
    m_cellWidth = width;
    return *this;
}

// Adds bytes without a record, so they reach the file but have no effect on Expected() or on the
// numbering.
PrintLine& PrintLine::Raw(std::string_view bytes) {
    m_bytes.append(bytes);
    return *this;
}

// Removes the first bold pair and the first underline pair, the way the
// print stream's in-line marks are dropped from a finished line.
static void RemoveMarks(std::string& s) {
    // An opening mark is dropped even when its closing mark is missing. "~dFINDINGS:~D" becomes
    // "FINDINGS:".
    size_t p = s.find("~d");
    if (p != std::string::npos) {
        s.erase(p, 2);
        size_t q = s.find("~D");
        if (q != std::string::npos) s.erase(q, 2);
    }
    // This pair closes with a bare "~", so the search below would stop at any other mark still in
    // the line. That is why the ~d and ~D pair has to go first: in "~dA~D ~bB~" the reverse order
    // would take the tilde of "~d" for the closing one.
    p = s.find("~b");
    if (p != std::string::npos) {
        s.erase(p, 2);
        size_t q = s.find('~');
        if (q != std::string::npos) s.erase(q, 1);
    }
}

// Rebuilds the finished text of the line from its records: layout and dropped records are passed
// over, the others are joined and padded to their cell width, and the marks are removed last,
// since a mark may be spread over two records.
std::string PrintLine::Expected() const {
    std::string s;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const Rec& r = m_records[i];
        // A prefix test that covers every layout record, including a "~G2," record with the report
        // token. Such a token is present in the file's bytes but not in the expected line.
        if (r.text.rfind("~G", 0) == 0) continue;          // layout record
        if (r.number == 1 && r.text.size() == 2) continue; // dropped by the decoder
        size_t nul = r.text.find('\0');
        if (nul != std::string::npos) {
            s.append(r.text, 0, nul);
            break;
        }
        // An empty text as the last record is the end of the line, not a cell.
        if (r.text.empty() && i + 1 == m_records.size()) break;
        s += r.text;
        // In cell mode the blanks cut off by AddCells come back here: "BUN" in a cell of 16 gets
        // 13 blanks. The last cell is padded too, so the line keeps its trailing blanks. A text as
        // long as its cell or longer is left alone.
        if (r.cellWidth > int(r.text.size())) s.append(size_t(r.cellWidth) - r.text.size(), ' ');
    }
    RemoveMarks(s);
    return s;
}

// ---- Report layout ----

namespace {

// Left, centre and right pieces of a header line as record texts. Each piece
// that carries a value ends with a blank of its own.
std::vector<std::string> HeaderPieces(int width, const std::string& left, const std::string& centre,
                                      const std::string& right) {
    // The left piece is padded up to where the centre starts and the centre up to where the right
    // piece starts. For width 80, "RUN DATE: 05/03/98" (18), "LAKESIDE VALLEY HOSPITAL" (24) and "
    // PAGE 1 " (8), the centre starts at 28 and runs padded to 72, giving pieces of 28, 44 and 8.
    // Texts that do not fit are not cut; the line grows beyond the width instead.
    std::vector<std::string> pieces;
    int centreStart = std::max((width - int(centre.size())) / 2, 0);
    // Leaves at least one blank after the left value, even when the centred text would otherwise
    // touch or overlap it.
    if (!left.empty()) centreStart = std::max(centreStart, int(left.size()) + 1);
    std::string l = left;
    l.resize(size_t(centreStart), ' ');
    if (!l.empty()) pieces.push_back(l);
    int centreEnd = std::max(width - int(right.size()), centreStart + int(centre.size()));
    std::string c = centre;
    c.resize(size_t(centreEnd - centreStart), ' ');
    if (!c.empty()) pieces.push_back(c);
    if (!right.empty()) pieces.push_back(right);
    return pieces;
}

// Cuts a plain line into records of a few words each, as a print program
// sends a line in pieces. Pieces are never empty.
void SplitIntoRecords(PrintLine& line, const std::string& text, Rng& rng) {
    // Each piece aims at 6 to 40 characters and is then cut back to just after the last blank in
    // reach, so the blank stays with the word before it and the joined pieces give the text
    // unchanged. A blank right at the aimed end is taken in, which makes 41 the longest piece. A
    // stretch without a usable blank is cut at the aimed length. An empty text writes no record at
    // all, so the caller has to pass a blank.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t want = size_t(rng.Range(6, 40));
        size_t end = std::min(text.size(), pos + want);
        if (end < text.size()) {
            size_t blank = text.rfind(' ', end);
            if (blank != std::string::npos && blank > pos) end = blank + 1;
        }
        line.Text(std::string_view(text).substr(pos, end - pos));
        pos = end;
    }
}

// Cuts the text every width characters, so the columns must already be padded to that width.
// "GLUCOSE" padded to 12 and followed by "98" becomes the records "GLUCOSE" and "98". The width
// must be above zero, or the loop would not move on; AddBodyLines checks this before the call.
void AddCells(PrintLine& line, const std::string& text, int width) {
    line.CellMode(width);
    for (size_t pos = 0; pos < text.size(); pos += size_t(width)) {
        std::string cell = text.substr(pos, size_t(width));
        size_t last = cell.find_last_not_of(' ');
        // An empty record would put a NUL byte in the file; one blank pads the same.
        cell.resize(last == std::string::npos ? 1 : last + 1, ' ');
        line.Text(cell);
    }
}

// Reading stops at the first character that is not part of the number, so "05/03/98" read from 3
// gives 3. A start at or past the end gives 0 and keeps the pointer inside the string; a missing
// page becomes 0 this way.
long ReadNumber(const std::string& s, size_t from) {
    if (from >= s.size()) return 0;
    return std::strtol(s.c_str() + from, nullptr, 10);
}

} // namespace

std::string ExpectedOutputBase(const std::string& runDate, const std::string& runTime,
                               const std::string& page, const std::string& runUser,
                               const std::string& token) {
    // Run date, user and token are required, and an empty result is what marks a report as unknown
    // in TruthOf. Time and page may be missing. Example: "05/03/98", "1432", page "7", user
    // "LAB12" and token "LAB.R." give "LAB12_LAB_R_1998_03_05_1432_007".
    if (runDate.empty() || runUser.empty() || token.empty()) return "";
    std::string s = runUser + "_";
    // Dots are replaced in the token but not in the user, so a user like "LAB.TECH3" keeps its
    // dot. A token ending in a dot already supplies the separator, and the next step adds one just
    // when it is absent.
    for (char c : token)
        s += c == '.' ? '_' : c;
    if (s.back() != '_') s += '_';
    // The groups are read at fixed offsets 0, 3 and 6, which relies on the first two having two
    // digits each, as DateText writes them. The name turns their order round: year, middle group,
    // first group.
    long y = ReadNumber(runDate, 6), b = ReadNumber(runDate, 3), a = ReadNumber(runDate, 0);
    // A group of 100 or more is already the full year; two digits name 1931 to 2030.
    long year = y >= 100 ? y : (y >= 31 ? 1900 + y : 2000 + y);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04ld_%02ld_%02ld_", year, b, a);
    s += buf;
    s += runTime.empty() ? "0000" : runTime;
    s += '_';
    std::snprintf(buf, sizeof buf, "%03ld", ReadNumber(page, 0));
    s += buf;
    return s;
}

namespace {

// The raw lines of a report being built, with the record numbers running
// on from line to line.
class ReportLines {
  public:
    // Number 1 is kept for the record after a shift-out header: a two-byte
    // text record numbered 1 is dropped by the decoder.
    explicit ReportLines(const ReportSpec& shape)
        : m_shape(shape), m_number(std::max(shape.firstRecordNumber, 2)) {}

    // A new line; the report's first opens with the layout record "~G0,",
    // after the shift-out header when the report has one.
    PrintLine& Start(bool first) {
        // The returned reference points into m_lines, and adding another line may move the
        // vector's contents. Fill a line and pass it to Finish() before calling Start() again.
        m_lines.emplace_back(m_number);
        PrintLine& line = m_lines.back();
        if (first && m_shape.shiftOut) {
            line.WithShiftOut(*m_shape.shiftOut);
            // Using number 1 here restarts the numbering, so the record after this one is number 2
            // whatever firstRecordNumber says.
            line.Numbered(1, "~G0,");
        } else if (first) {
            line.Text("~G0,");
        }
        return line;
    }
    // Carries the next free number over to the following line. Without this call the next line
    // would start again with the number this one began with.
    void Finish(const PrintLine& line) { m_number = line.NextNumber(); }
    bool Empty() const { return m_lines.empty(); }
    std::vector<PrintLine>& Lines() { return m_lines; }

  private:
    // Held by reference, so the spec must outlive this object; BuildReport keeps both for the
    // length of one call.
    const ReportSpec& m_shape;
    std::vector<PrintLine> m_lines;
    int m_number;
};

// The header block: the three label lines and the rule under them.
void AddHeaderLines(ReportLines& lines, const ReportSpec& shape) {
    // Four lines come out whichever labels are switched off; a missing label just leaves its piece
    // empty. NewSpec and EdgeCase count on these four lines when they size the body.
    const ReportHeader& h = shape.header;
    const int w = shape.width;
    PrintLine& l0 = lines.Start(true);
    for (auto& p : HeaderPieces(w, h.hasRunDate ? "RUN DATE: " + h.runDate : "", h.facility,
                                h.hasPage ? " PAGE " + h.page + " " : ""))
        l0.Text(p);
    lines.Finish(l0);
    PrintLine& l1 = lines.Start(false);
    for (auto& p : HeaderPieces(w, h.hasRunTime ? "RUN TIME: " + h.runTime : "", h.title, ""))
        l1.Text(p);
    lines.Finish(l1);
    PrintLine& l2 = lines.Start(false);
    // The token "LAB.R." becomes " ,LAB.R.,; " here, which forms the \".R.,;\" marker in text that
    // stays visible in the finished line. Otherwise the same marker goes into the "~G2," record
    // below, which Expected() leaves out.
    std::string marker = h.hasToken && h.tokenInText ? " ," + h.token + ",; " : "";
    for (auto& p :
         HeaderPieces(w, h.hasRunUser ? "RUN USER: " + h.runUser : "", h.subtitle, marker))
        l2.Text(p);
    if (h.hasToken && !h.tokenInText) l2.Text("~G2," + h.token + ",;");
    lines.Finish(l2);
    PrintLine& l3 = lines.Start(false);
    l3.Text(std::string(size_t(w), '-'));
    lines.Finish(l3);
}

void AddBodyLines(ReportLines& lines, const ReportSpec& shape, Rng& rng) {
    for (const BodyLine& b : shape.body) {
        // Empty() is true here just for the first body line of a report without a header block, so
        // that line gets the opening layout record and the shift-out header that the first header
        // line would otherwise carry.
        PrintLine& line = lines.Start(lines.Empty());
        if (!b.leadRecord.empty()) line.Text(b.leadRecord);
        // Cell lines go out one record per column; other lines are cut at random places. An empty
        // text is sent as one blank, since SplitIntoRecords would write nothing and leave an
        // unintended empty line.
        if (b.cellWidth > 0)
            AddCells(line, b.text, b.cellWidth);
        else
            SplitIntoRecords(line, b.text.empty() ? std::string(" ") : b.text, rng);
        lines.Finish(line);
    }
}

// The print file's bytes: the lines with their CR LFs, and the empty line
// and missing last CR LF the shape asks for.
std::string JoinLines(const std::vector<PrintLine>& lines, const ReportSpec& shape) {
    // A negative emptyLineAfter means no empty line. With 24 lines and a value of 12 the extra CR
    // LF comes after the first 12 lines; 0 puts it at the very start, and a value of 24 or more
    // puts it after the last line.
    const int n = int(lines.size());
    std::string bytes;
    for (int i = 0; i < n; ++i) {
        if (i == shape.emptyLineAfter) bytes += "\r\n";
        bytes += lines[size_t(i)].Bytes();
        if (i + 1 < n || !shape.noFinalCrLf) bytes += "\r\n";
    }
    if (shape.emptyLineAfter >= n) bytes += "\r\n";
    return bytes;
}

// What a correct conversion of the lines yields.
ReportTruth TruthOf(const std::vector<PrintLine>& lines, const ReportSpec& shape) {
    const ReportHeader& h = shape.header;
    // The conversion keeps lines up to an empty line or the line holding a NUL.
    int kept = int(lines.size());
    if (shape.emptyLineAfter >= 0) kept = std::min(kept, shape.emptyLineAfter);
    if (shape.nulInLine >= 0) kept = std::min(kept, shape.nulInLine);
    ReportTruth t;
    for (int i = 0; i < kept; ++i)
        t.lines.push_back(lines[size_t(i)].Expected());
    if (kept > 0 && shape.shiftOut) t.headerText = shape.shiftOut->HeaderText();

    // The header search runs on the raw text, which ends at a NUL byte: a
    // label counts when it lies on a line up to the one holding the NUL.
    auto seen = [&](int lineIndex) { return shape.nulInLine < 0 || lineIndex <= shape.nulInLine; };
    if (shape.withHeader && h.hasRunDate && seen(0)) {
        t.runDate = h.runDate;
        if (h.hasPage) t.page = h.page;
        if (h.hasRunTime && seen(1)) t.runTime = h.runTime;
        if (h.hasRunUser && seen(2)) t.runUser = h.runUser;
        if (h.hasToken && seen(2)) t.token = h.token;
    }
    // With no line kept there is no output name, even though the header fields above may be
    // filled. An empty value, such as a blank run user, also ends here as unknown.
    t.outputBase =
        kept > 0 ? ExpectedOutputBase(t.runDate, t.runTime, t.page, t.runUser, t.token) : "";
    t.known = !t.outputBase.empty();
    return t;
}

} // namespace

// Turns a spec into bytes and truth from one and the same list of lines. The split points come
// from a generator seeded by the spec itself, so equal specs give equal files.
Report BuildReport(const ReportSpec& shape) {
    ReportLines lines(shape);
    Rng rng(shape.splitSeed);
    if (shape.withHeader) AddHeaderLines(lines, shape);
    AddBodyLines(lines, shape, rng);
    std::vector<PrintLine>& built = lines.Lines();
    const int n = int(built.size());
    // The NUL goes in after the lines are built and before both steps below, so bytes and truth
    // see the same line. The explicit length of 6 is needed because a plain literal would end at
    // the NUL. An index past the last line adds nothing.
    if (shape.nulInLine >= 0 && shape.nulInLine < n)
        built[size_t(shape.nulInLine)].Text(std::string("END\0OF", 6));

    Report r;
    r.bytes = JoinLines(built, shape);
    r.truth = TruthOf(built, shape);
    return r;
}

// ---- Invented content ----

namespace {

const char* const kFacilities[] = {
    "LAKESIDE VALLEY HOSPITAL",    "BRAMBLE COUNTY MEDICAL CENTER",
    "EASTMOOR REGIONAL HOSPITAL",  "NORTH FENWICK COMMUNITY HOSPITAL",
    "HOLLOWAY BAY MEDICAL CENTER", "ST. ORRIN GENERAL HOSPITAL",
};
// The tokens end in ".R.", which together with the ",;" written after them in AddHeaderLines
// completes the marker. Repeated entries give the common tokens more weight in a uniform pick.
const char* const kLabTokens[] = {"LAB.R.", "LAB.R.", "LAB.R.", "MIC.R.", "BBK.R.", "LAB.CUM.R."};
const char* const kRadTokens[] = {"RAD.R.", "RAD.R.", "RAD.EXAM.R.", "MRI.R."};
const char* const kLabTitles[] = {"LABORATORY CUMULATIVE REPORT", "CHEMISTRY RESULTS",
                                  "HEMATOLOGY RESULTS", "MICROBIOLOGY REPORT", "BLOOD BANK REPORT"};
const char* const kRadTitles[] = {"RADIOLOGY REPORT", "DIAGNOSTIC IMAGING REPORT",
                                  "MAGNETIC RESONANCE REPORT"};
const char* const kUserStems[] = {"LAB", "RAD", "NUR", "ADM", "OPER", "CLK", "MIC", "HIM"};
const char* const kSyllables[] = {"KOR", "VAN", "MEL", "TIS", "BRA", "DON",  "LEM",
                                  "OSK", "RIV", "PAL", "TEN", "MAR", "QUIL", "ORN",
                                  "SAB", "ELD", "FEN", "GRA", "HOL", "WIN"};
const char* const kUnits[] = {"3W", "4E", "ICU", "ER", "OPS", "5N", "2S", "PEDS"};

// CREATININE, stored as 6 to 13 with Dec set, stands for 0.6 to 1.3. Whole tenths keep the range
// comparisons in integers.
struct LabTest {
    const char* Name;
    int Lo, Hi; // normal range, in tenths where Dec is set
    bool Dec;
    const char* Units;
};
const LabTest kLabTests[] = {
    {"GLUCOSE", 70, 110, false, "MG/DL"},  {"BUN", 7, 20, false, "MG/DL"},
    {"CREATININE", 6, 13, true, "MG/DL"},  {"SODIUM", 135, 145, false, "MMOL/L"},
    {"POTASSIUM", 35, 51, true, "MMOL/L"}, {"CHLORIDE", 98, 107, false, "MMOL/L"},
    {"CO2", 22, 29, false, "MMOL/L"},      {"CALCIUM", 85, 105, true, "MG/DL"},
    {"WBC", 45, 110, true, "K/UL"},        {"RBC", 42, 59, true, "M/UL"},
    {"HGB", 120, 175, true, "G/DL"},       {"HCT", 36, 52, false, "%"},
    {"PLT", 150, 400, false, "K/UL"},      {"MCV", 80, 100, false, "FL"},
    {"ALT", 7, 56, false, "U/L"},          {"AST", 10, 40, false, "U/L"},
    {"ALK PHOS", 44, 147, false, "U/L"},   {"T BILI", 1, 12, true, "MG/DL"},
    {"ALBUMIN", 35, 50, true, "G/DL"},     {"TOT PROTEIN", 60, 83, true, "G/DL"},
};
const char* const kExams[] = {"CHEST 2 VIEWS",         "CT HEAD W/O CONTRAST", "ABDOMEN SERIES",
                              "MRI LUMBAR SPINE",      "US ABDOMEN COMPLETE",  "KNEE 3 VIEWS RIGHT",
                              "CT CHEST WITH CONTRAST"};
const char* const kFindings[] = {
    "THE LUNGS ARE CLEAR.",
    "NO FOCAL CONSOLIDATION, EFFUSION OR PNEUMOTHORAX.",
    "HEART SIZE IS WITHIN NORMAL LIMITS.",
    "THE OSSEOUS STRUCTURES ARE INTACT.",
    "NO ACUTE INTRACRANIAL ABNORMALITY IS SEEN.",
    "MILD DEGENERATIVE CHANGE IS NOTED.",
    "COMPARISON IS MADE WITH THE PRIOR STUDY.",
    "THE SOFT TISSUES ARE UNREMARKABLE.",
    "THERE IS NO EVIDENCE OF OBSTRUCTION.",
    "A SMALL CALCIFIED GRANULOMA IS UNCHANGED.",
    "VENTRICLES AND SULCI ARE NORMAL FOR AGE.",
    "NO FRACTURE OR DISLOCATION.",
};
const char* const kImpressions[] = {
    "NO ACUTE DISEASE.", "STABLE EXAMINATION.", "MILD DEGENERATIVE CHANGE.",
    "FOLLOW-UP AS CLINICALLY INDICATED.", "FINDINGS DISCUSSED WITH THE ORDERING SERVICE."};
const char* const kComments[] = {
    "COMMENT: SPECIMEN RECEIVED AT ROOM TEMPERATURE.",
    "COMMENT: RESULTS VERIFIED BY REPEAT ANALYSIS.",
    "COMMENT: HEMOLYZED SPECIMEN, INTERPRET WITH CAUTION.",
    "NOTE: REFERENCE RANGES APPLY TO ADULTS.",
    "CALLED TO NURSING UNIT AND READ BACK.",
};

// Takes up to three ints, so the format may hold only int conversions; surplus arguments are
// ignored by printf rules. Results longer than 63 characters are cut.
std::string Fmt(const char* f, int a, int b = 0, int c = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

std::string Person(Rng& rng) {
    std::string s;
    int n = rng.Range(2, 3);
    for (int i = 0; i < n; ++i)
        s += rng.Pick(kSyllables);
    s += ',';
    s += rng.Pick(kSyllables);
    s += rng.Pick(kSyllables);
    return s;
}

// A text at or over the width is returned whole, so in a cell line it would push later columns out
// of their cells. Columns() uses a width of 0 for a last column that needs no padding.
std::string Pad(std::string s, size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
}

std::string Columns(std::initializer_list<std::pair<std::string, size_t>> cols) {
    std::string s;
    for (auto& [text, width] : cols)
        s += Pad(text, width);
    return s;
}

std::string DateText(Rng& rng) {
    // Archive years 1994 to 2017: the two-digit year covers both centuries.
    int y = rng.Range(94, 117) % 100;
    // The first group stops at 28 so that the day exists in every month. The leading zeros keep
    // each group at the offset where ExpectedOutputBase reads it.
    return Fmt("%02d/%02d/%02d", rng.Range(1, 28), rng.Range(1, 12), y);
}

std::string UserName(Rng& rng) {
    if (rng.Percent(5))
        return std::string(rng.Pick(kUserStems)) + ".TECH" + Fmt("%d", rng.Range(1, 9));
    return std::string(rng.Pick(kUserStems)) + Fmt("%d", rng.Range(1, 40));
}

// Wraps one word in a bold or underline mark now and then; a line carries at
// most one of each, so removing the marks gives back the plain text.
std::string Marked(Rng& rng, const std::string& text) {
    // Leading blanks stay outside the mark: "  NO FRACTURE" may become "  ~dNO~D FRACTURE". A
    // blank line is returned as it is. The marks add three or four characters to the bytes but
    // none to the expected text.
    if (!rng.Percent(12)) return text;
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return text;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    std::string wrapped = rng.Percent(60) ? "~d" + word + "~D" : "~b" + word + "~";
    return text.substr(0, start) + wrapped + text.substr(end);
}

void PatientBlock(Rng& rng, std::vector<BodyLine>& body, const std::string& date) {
    body.push_back({Columns({{"PATIENT: " + Person(rng), 40},
                             {"ACCT#: A" + Fmt("%07d", rng.Range(1, 9999999)), 22},
                             {"UNIT#: M" + Fmt("%06d", rng.Range(1, 999999)), 0}})});
    body.push_back(
        {Columns({{"AGE/SX: " + Fmt("%d/", rng.Range(1, 99)) + (rng.Percent(50) ? "F" : "M"), 16},
                  {std::string("LOC: ") + rng.Pick(kUnits), 12},
                  {"ROOM: " + Fmt("%d-", rng.Range(100, 599)) + (rng.Percent(50) ? "A" : "B"), 14},
                  {"REG: " + date, 16},
                  {"STATUS: ADM IN", 0}})});
    body.push_back(
        {Columns({{"ATTEND DR: " + Person(rng), 40}, {"ORDERED BY: " + Person(rng), 0}})});
    body.push_back({" "});
}

// Values reach a third of the normal span beyond either end. GLUCOSE, 70 to 110, gives 57 to 123,
// with L below 70 and H above 110. The floor at 0 matters for T BILI, where 1 - 3 would go
// negative and the split into whole and tenths would print a stray minus sign.
std::string LabValue(Rng& rng, const LabTest& t, std::string* flag) {
    int span = t.Hi - t.Lo;
    int v = rng.Range(std::max(0, t.Lo - span / 3), t.Hi + span / 3);
    *flag = v < t.Lo ? "L" : v > t.Hi ? "H" : "";
    return t.Dec ? Fmt("%d.%d", v / 10, v % 10) : Fmt("%d", v);
}

std::string LabRange(const LabTest& t) {
    // Tenths are split into whole and fraction, so POTASSIUM with 35 and 51 reads "3.5-5.1".
    if (t.Dec) return Fmt("%d.%d-", t.Lo / 10, t.Lo % 10) + Fmt("%d.%d", t.Hi / 10, t.Hi % 10);
    return Fmt("%d-%d", t.Lo, t.Hi);
}

// Lab results as cell-mode lines: one size record, then one record per cell.
void LabBody(Rng& rng, std::vector<BodyLine>& body, int width, const std::string& date) {
    body.push_back({Marked(
        rng,
        Columns(
            {{"SPECIMEN: " + Fmt("%04d:C%05d", rng.Range(100, 1231), rng.Range(1, 99999)) + "R",
              30},
             {"COLLECTED: " + date + Fmt("-%02d%02d", rng.Range(0, 23), rng.Range(0, 59)), 0}}))});
    body.push_back({" "});
    if (width > 80) {
        // Cumulative view on A3: the test, then ten earlier results.
        const int cw = 12;
        // The test column and ten results at 12 characters fill the 132 of the wide line exactly.
        // The narrow table does the same with five columns of 16 for 80.
        std::string head = Pad("TEST", cw);
        for (int i = 0; i < 10; ++i)
            head += Pad(Fmt("%02d/%02d", rng.Range(1, 28), rng.Range(1, 12)), cw);
        body.push_back({head, cw, "~G1,"});
        int rows = rng.Range(12, 20);
        for (int i = 0; i < rows; ++i) {
            const LabTest& t = rng.Pick(kLabTests);
            std::string row = Pad(t.Name, cw);
            for (int c = 0; c < 10; ++c) {
                std::string flag;
                // The flag is read correctly although LabValue fills it in the same expression:
                // string addition takes it by reference and looks at it after both operands are
                // ready. A high glucose shows as "123H".
                row += Pad(LabValue(rng, t, &flag) + flag, cw);
            }
            body.push_back({row, cw});
        }
        return;
    }
    const int cw = 16;
    body.push_back(
        {Columns({{"TEST", cw}, {"RESULT", cw}, {"FLAG", cw}, {"REFERENCE", cw}, {"UNITS", cw}}),
         cw, "~G1,"});
    int rows = rng.Range(10, 40);
    for (int i = 0; i < rows; ++i) {
        const LabTest& t = rng.Pick(kLabTests);
        std::string flag;
        std::string value = LabValue(rng, t, &flag);
        body.push_back(
            {Columns({{t.Name, cw}, {value, cw}, {flag, cw}, {LabRange(t), cw}, {t.Units, cw}}),
             cw});
    }
}

// Wraps sentences into lines of at most width characters.
void Paragraph(Rng& rng, std::vector<BodyLine>& body, const std::string& text, int width) {
    // Breaks at the last blank that fits and skips the blanks before the next line. A word longer
    // than the width is cut, which keeps the loop moving. The two-blank indent comes on top of the
    // width; with the 72 used for narrow reports a line holds up to 74 characters, or 76 when
    // padded.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = std::min(text.size(), pos + size_t(width));
        if (end < text.size()) {
            size_t blank = text.rfind(' ', end);
            if (blank != std::string::npos && blank > pos) end = blank;
        }
        std::string line = "  " + text.substr(pos, end - pos);
        if (rng.Percent(30)) line = Pad(line, size_t(width) + 4); // padded print line
        body.push_back({Marked(rng, line)});
        pos = text.find_first_not_of(' ', end);
        if (pos == std::string::npos) break;
    }
}

void RadBody(Rng& rng, std::vector<BodyLine>& body, int width) {
    body.push_back(
        {Columns({{std::string("EXAM: ") + rng.Pick(kExams), 44},
                  {"ORDER#: " + Fmt("%04d-%04d", rng.Range(100, 1231), rng.Range(1, 9999)), 0}})});
    body.push_back({" "});
    body.push_back({"~dCLINICAL HISTORY:~D", 0, rng.Percent(30) ? "~G1," : ""});
    Paragraph(rng, body,
              rng.Percent(50) ? "PAIN. RULE OUT ACUTE PROCESS." : "FOLLOW-UP OF KNOWN FINDING.",
              width - 8);
    body.push_back({" "});
    body.push_back({"~dFINDINGS:~D"});
    int paragraphs = rng.Range(2, 6);
    for (int p = 0; p < paragraphs; ++p) {
        std::string text;
        int sentences = rng.Range(2, 6);
        for (int s = 0; s < sentences; ++s)
            text += std::string(s ? " " : "") + rng.Pick(kFindings);
        Paragraph(rng, body, text, width - 8);
        body.push_back({" "});
    }
    body.push_back({"~dIMPRESSION:~D"});
    int items = rng.Range(1, 3);
    for (int i = 0; i < items; ++i)
        body.push_back({Fmt("  %d. ", i + 1) + rng.Pick(kImpressions)});
    body.push_back({" "});
    body.push_back({"ELECTRONICALLY SIGNED BY: " + Person(rng) + ", MD"});
}

// The body of a report with exactly `total` lines in all (header included).
std::vector<BodyLine> MakeBody(Rng& rng, bool lab, int width, int total, int headerLines,
                               const std::string& date) {
    std::vector<BodyLine> body;
    // Fills or cuts the content to one line less than wanted and then adds the end line, so the
    // count is exact. A total of 24 with 4 header lines gives 19 content lines and the end line. A
    // total of 5 leaves the end line alone, and no room at all gives an empty body.
    int want = std::max(total - headerLines, 0);
    PatientBlock(rng, body, date);
    if (lab)
        LabBody(rng, body, width, date);
    else
        RadBody(rng, body, width);
    while (int(body.size()) < want - 1)
        body.push_back({rng.Percent(50) ? std::string(" ") : rng.Pick(kComments)});
    if (int(body.size()) > want - 1) body.resize(size_t(std::max(want - 1, 0)));
    if (want > 0) body.push_back({"** END OF REPORT **"});
    return body;
}

ShiftOut MakeShiftOut(Rng& rng) {
    ShiftOut so;
    int a = rng.Range(2, 4);
    for (int i = 0; i < a; ++i)
        so.first += char('A' + rng.Range(0, 25));
    so.second = Fmt("%d", rng.Range(1, 999));
    int c = rng.Range(2, 8);
    for (int i = 0; i < c; ++i) {
        // No NUL (ends the text), no CR or LF (would split the line), no 0x03
        // (could start the record prefix that closes the header early).
        unsigned char b;
        do
            b = (unsigned char)rng.Range(1, 255);
        while (b == 0x0A || b == 0x0D || b == 0x03);
        so.key += char(b);
    }
    if (rng.Percent(30)) so.rest = "\x01\x02";
    return so;
}

struct Kind {
    bool Lab;
    bool Wide;
};

// The total covers the four header lines, hence the 4 passed to MakeBody. A caller that later
// turns the header off has to rebuild the body, as Ordinary does. The first record number is now
// and then drawn from a wide range so that numbers of up to five digits occur.
ReportSpec NewSpec(Rng& rng, Kind kind, int total, bool shiftOut) {
    ReportSpec shape;
    ReportHeader& h = shape.header;
    h.runDate = DateText(rng);
    h.runTime = Fmt("%02d%02d", rng.Range(0, 23), rng.Range(0, 59));
    h.page = Fmt("%d", rng.Percent(70) ? 1 : rng.Range(2, 40));
    h.runUser = UserName(rng);
    h.token = kind.Lab ? rng.Pick(kLabTokens) : rng.Pick(kRadTokens);
    h.facility = rng.Pick(kFacilities);
    h.title = kind.Lab ? rng.Pick(kLabTitles) : rng.Pick(kRadTitles);
    h.subtitle = rng.Percent(50) ? "FINAL" : "";
    h.tokenInText = rng.Percent(20);
    shape.width = kind.Wide ? 132 : 80;
    if (shiftOut) shape.shiftOut = MakeShiftOut(rng);
    shape.firstRecordNumber = rng.Percent(70) ? rng.Range(2, 60) : rng.Range(2, 97000);
    shape.splitSeed = rng.Next();
    shape.body = MakeBody(rng, kind.Lab, shape.width, total, 4, h.runDate);
    return shape;
}

std::string FileName(int index, const char* suffix = ".md") {
    char buf[32];
    std::snprintf(buf, sizeof buf, "R%07d%s", index + 1, suffix);
    return buf;
}

// Gives each file a stream of its own, so its random draws do not depend on how many the files
// before it made. The index is raised by one because a product of zero would leave the bare seed
// for the first file.
uint64_t FileSeed(uint64_t seed, int index) {
    Rng mix(seed ^ (0xD1B54A32D192ED03ull * uint64_t(index + 1)));
    return mix.Next();
}

// The values are file indexes within the volume and also index kEdgeNotes, so both lists must keep
// the same order. DUPLICATE_1 has to come before the other two, which reuse the header it stores.
enum Edge {
    FIRST_LINE_EMPTY,
    EMPTY_LINE_IN_MIDDLE,
    NO_FINAL_CR_LF,
    NUL_BYTE,
    UNKNOWN_5,
    UNKNOWN_6,
    EMPTY_USER_VALUE,
    NO_RUN_DATE,
    DUPLICATE_1,
    DUPLICATE_2,
    DUPLICATE_3,
    DOTTED_NAME,
    WIDE,
    NO_TIME_NO_PAGE,
    SHIFT_OUT_HEADER,
    TOKEN_IN_TEXT,
    EDGE_COUNT
};

const char* const kEdgeNotes[EDGE_COUNT] = {
    "first line empty: unknown, nothing converted",
    "empty line in the middle: known, lines after it dropped",
    "last line without CR LF: known",
    "NUL byte in a body line: known, that line and later ones dropped",
    "unknown (no report token), exactly 5 lines: no PDF",
    "unknown (no RUN USER), exactly 6 lines: gets a PDF",
    "empty RUN USER value (two blanks after the label): unknown",
    "no RUN DATE: unknown, no field captured",
    "duplicate header 1 of 3",
    "duplicate header 2 of 3: PDF numbered _2",
    "duplicate header 3 of 3: PDF numbered _3",
    "name with two dots: taken as *.md",
    "wide (A3) report, lines of 132 characters",
    "no RUN TIME and no PAGE: known, named ..._0000_000",
    "shift-out header in the first line",
    "report token in visible text",
};

} // namespace

// ---- Volumes ----

VolumeGenerator::VolumeGenerator(const VolumeOptions& options) : m_options(options) {
    m_options.count = std::max(m_options.count, 0);
}

// Edge cases take the place of the first ordinary files inside the count, while the four skipped
// files come on top. The 4 must match the tables in SkippedFile.
int VolumeGenerator::Total() const {
    return m_options.count + (m_options.edgeCases ? 4 : 0);
}

// With a count of 100 and edge cases on, indexes 0 to 15 are edge cases, 16 to 99 ordinary files
// and 100 to 103 skipped ones. A count below 16 yields just the first few edge cases. At the end
// the caller's file is left untouched.
bool VolumeGenerator::Next(GeneratedFile& file) {
    if (m_index >= Total()) return false;
    int i = m_index++;
    if (i >= m_options.count)
        file = SkippedFile(i - m_options.count);
    else if (m_options.edgeCases && i < EDGE_COUNT)
        file = EdgeCase(i);
    else
        file = Ordinary(i);
    return true;
}

GeneratedFile VolumeGenerator::Ordinary(int index) {
    Rng rng(FileSeed(m_options.seed, index));
    Kind kind{rng.Percent(60), rng.Percent(m_options.widePct)};
    bool known = rng.Percent(m_options.knownPct);
    bool shiftOut = rng.Percent(m_options.shiftOutPct);
    int total = known ? rng.Range(20, 66) : (rng.Percent(20) ? rng.Range(5, 6) : rng.Range(5, 66));
    ReportSpec shape = NewSpec(rng, kind, total, shiftOut);
    GeneratedFile f;
    f.name = FileName(index);
    if (known) {
        if (rng.Percent(m_options.duplicatePct) && !m_recentKnown.empty()) {
            const ReportHeader& earlier =
                m_recentKnown[size_t(rng.Range(0, int(m_recentKnown.size()) - 1))];
            // Just the header is copied, so the output name clashes with the earlier file while
            // the body stays different.
            shape.header = earlier;
            f.duplicate = true;
        } else if (rng.Percent(2)) {
            shape.header.hasRunTime = false; // still known: the name gets 0000
        }
        // Keeps up to 64 headers of known files; after that, new ones overwrite the slots in turn.
        // Duplicates are stored as well, so one header can come up several times. Because of this
        // memory, a file's content can depend on the files made before it.
        if (m_recentKnown.size() < 64)
            m_recentKnown.push_back(shape.header);
        else
            m_recentKnown[m_recentNext++ % 64] = shape.header;
    } else {
        ReportHeader& h = shape.header;
        // Each branch removes one thing the output name needs, so the report becomes unknown: 25
        // in 100 lose the date, 25 the user label, 30 the token, 10 have an empty user and 10 have
        // no header at all.
        int why = rng.Range(0, 99);
        if (why < 25)
            h.hasRunDate = false;
        else if (why < 50)
            h.hasRunUser = false;
        else if (why < 80)
            h.hasToken = false;
        else if (why < 90)
            h.runUser.clear(); // "RUN USER:  " reads as an empty value
        else
            shape.withHeader = false; // a print without any report header
        // The first body left room for four header lines. It is built again without that
        // allowance, so the file still has the chosen total.
        if (!shape.withHeader)
            shape.body = MakeBody(rng, kind.Lab, shape.width, total, 0, h.runDate);
    }
    Report r = BuildReport(shape);
    f.bytes = std::move(r.bytes);
    f.truth = std::move(r.truth);
    return f;
}

GeneratedFile VolumeGenerator::EdgeCase(int index) {
    Rng rng(FileSeed(m_options.seed, index));
    Kind kind{rng.Percent(60), false};
    ReportSpec shape = NewSpec(rng, kind, rng.Range(20, 40), false);
    GeneratedFile f;
    f.name = FileName(index);
    f.note = kEdgeNotes[index];
    const int lines = 4 + int(shape.body.size());
    switch (Edge(index)) {
    case FIRST_LINE_EMPTY:
        shape.emptyLineAfter = 0;
        break;
    case EMPTY_LINE_IN_MIDDLE:
        shape.emptyLineAfter = lines / 2;
        break;
    case NO_FINAL_CR_LF:
        shape.noFinalCrLf = true;
        break;
    case NUL_BYTE:
        shape.nulInLine = lines / 2;
        break;
    case UNKNOWN_5:
        shape.header.hasToken = false;
        // A total of 5 with four header lines leaves just the end line as the body. The 6-line
        // case below gets one patient line as well.
        shape.body = MakeBody(rng, kind.Lab, shape.width, 5, 4, shape.header.runDate);
        break;
    case UNKNOWN_6:
        shape.header.hasRunUser = false;
        shape.body = MakeBody(rng, kind.Lab, shape.width, 6, 4, shape.header.runDate);
        break;
    case EMPTY_USER_VALUE:
        shape.header.runUser.clear();
        break;
    case NO_RUN_DATE:
        shape.header.hasRunDate = false;
        break;
    case DUPLICATE_1:
        m_tripleHeader = shape.header;
        break;
    case DUPLICATE_2:
    case DUPLICATE_3:
        // Depends on the file at DUPLICATE_1 having been made first, which the rising index in
        // Next() ensures. That first file is not flagged as a duplicate; the two that repeat its
        // header are.
        shape.header = m_tripleHeader;
        f.duplicate = true;
        break;
    case DOTTED_NAME:
        f.name = FileName(index, ".A.md");
        break;
    case WIDE:
        // The whole spec is replaced, since the body layout depends on the width and changing the
        // width alone would leave narrow tables.
        shape = NewSpec(rng, Kind{rng.Percent(50), true}, rng.Range(20, 40), false);
        break;
    case NO_TIME_NO_PAGE:
        shape.header.hasRunTime = false;
        shape.header.hasPage = false;
        break;
    case SHIFT_OUT_HEADER:
        shape.shiftOut = MakeShiftOut(rng);
        break;
    case TOKEN_IN_TEXT:
        shape.header.tokenInText = true;
        break;
    case EDGE_COUNT:
        break;
    }
    Report r = BuildReport(shape);
    f.bytes = std::move(r.bytes);
    f.truth = std::move(r.truth);
    return f;
}

// Files in the volume directory that a run must leave alone. Each holds a
// real-looking known report, so taking one by mistake shows in the counts.
GeneratedFile VolumeGenerator::SkippedFile(int index) {
    static const char* const kNames[] = {"R9000001.txt", "R9000002.MD", "R9000003.md.bak",
                                         "OLD/R9000004.md"};
    static const char* const kNotes[] = {"other extension .txt: skipped", "upper-case .MD: skipped",
                                         ".md.bak: skipped",
                                         "*.md file in a sub-directory: skipped"};
    // The offset keeps these seeds apart from those of files with lower indexes and independent of
    // the count, so the skipped files stay the same when the volume size changes.
    Rng rng(FileSeed(m_options.seed, 1000000 + index));
    ReportSpec shape = NewSpec(rng, Kind{true, false}, 24, false);
    Report r = BuildReport(shape);
    GeneratedFile f;
    f.name = kNames[index];
    f.note = kNotes[index];
    f.converted = false;
    f.bytes = std::move(r.bytes);
    f.truth = std::move(r.truth);
    return f;
}

// Holds the whole volume in memory, bytes included; WriteVolume handles one file at a time
// instead. Reusing the moved-from file is fine because Next() assigns it anew.
std::vector<GeneratedFile> GenerateVolume(const VolumeOptions& options) {
    std::vector<GeneratedFile> files;
    VolumeGenerator gen(options);
    GeneratedFile f;
    while (gen.Next(f))
        files.push_back(std::move(f));
    return files;
}

std::string VolumeDirName(int volume) {
    // The prefix is fixed text, not zero padding: volume 7 gives "V007" and volume 12 gives
    // "V0012".
    return "V00" + std::to_string(volume);
}

// Binary mode matters, because text mode on Windows would change the line ends and with them the
// record bytes.
static bool WriteFile(const fs::path& path, const std::string& bytes, std::string& error) {
    std::FILE* fp = std::fopen(path.string().c_str(), "wb");
    if (!fp) {
        error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    size_t written = std::fwrite(bytes.data(), 1, bytes.size(), fp);
    // The error code is saved before fclose can overwrite it. Closing flushes buffered data, so a
    // full disk may show up there first; the earlier error wins when both fail, and EIO stands in
    // when no code was set.
    int err = written == bytes.size() ? 0 : errno;
    if (std::fclose(fp) != 0 && err == 0) err = errno ? errno : EIO;
    if (written != bytes.size() || err != 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(err ? err : EIO);
        return false;
    }
    return true;
}

bool WriteVolume(const VolumeOptions& options, const WriteOptions& where, WriteSummary& summary,
                 std::string& error) {
    // Resets the summary first, then checks the directory before anything is generated. When a
    // later write fails, the files already written stay on disk and the summary holds the counts
    // up to that point.
    summary = WriteSummary{};
    if (where.outDir.empty()) {
        error = "no output directory given";
        return false;
    }
    fs::path dir = where.flat ? fs::path(where.outDir)
                              : fs::path(where.outDir) / VolumeDirName(options.volume);
    summary.dir = dir.string();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = "cannot make directory " + dir.string() + (ec ? ": " + ec.message() : "");
        return false;
    }
    // With force the check is skipped: files of the same name are overwritten and others in the
    // directory are left in place.
    if (!where.force && fs::directory_iterator(dir, ec) != fs::directory_iterator()) {
        error = "directory " + dir.string() +
                " is not empty; choose an empty one or use --force to write into it";
        return false;
    }
    VolumeGenerator gen(options);
    const int total = gen.Total();
    GeneratedFile f;
    int done = 0;
    while (gen.Next(f)) {
        fs::path path = dir / fs::path(f.name);
        // Needed for the skipped file in "OLD/", whose directory does not exist yet; plain names
        // have the volume directory as parent.
        if (path.has_parent_path() && path.parent_path() != dir) {
            fs::create_directories(path.parent_path(), ec);
            if (ec) {
                error =
                    "cannot make directory " + path.parent_path().string() + ": " + ec.message();
                return false;
            }
        }
        if (!WriteFile(path, f.bytes, error)) return false;
        if (f.converted) {
            ++summary.mdFiles;
            ++(f.truth.known ? summary.known : summary.unknown);
            if (f.duplicate) ++summary.duplicates;
        } else {
            ++summary.skipped;
        }
        // The callback has to run before the clean-up below, while the file still has its bytes
        // and expected lines.
        if (where.onFile) where.onFile(f);
        // Files with a note are kept for the summary without their bulk; name, note and header
        // fields remain. Moving the file out is possible because the next call to Next() replaces
        // it.
        if (!f.note.empty()) {
            f.bytes.clear();
            f.truth.lines.clear();
            summary.notable.push_back(std::move(f));
        }
        // Skipped files count here too, so the last progress call reports done equal to total.
        ++done;
        if (where.progress) where.progress(done, total);
    }
    return true;
}

} // namespace quillmark::gen
