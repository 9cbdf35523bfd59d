// The record model of the --report file: every record encoded and decoded
// again, every field; what the strict JSON reader refuses; where the path
// rule stops a record from naming a file outside its volume.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command/Record.h"

namespace {

// Checks by round trip that report records survive being encoded, decoded and encoded again with
// the same bytes, and that malformed or out-of-place lines are refused. Start() supplies a filled
// start record, Refusal() turns a decode into a reason or an empty string, and the tables of cases
// run through it. A start record is decoded without a volume. Its Input then gives the VolumePaths
// against which the paths in later records are judged. The last test leaves decoding aside and
// compares the top-level keys the encoders write with the names in README.md.
const std::string kInput = "C:\\KvExports\\V002001";
const std::string kPdf = "C:\\KvExports\\V002001_PDF\\";
const std::string kUnknown = "C:\\KvExports\\V002001_PDFUnknown\\";
const std::string kDigest(64, 'a');

// Sets optional fields as well as plain ones, so that the round trip covers them. Format is not
// set here, yet the encoded line carries "format":2, which a later test searches for. Drive E
// holds a raw 0xe9 byte with its flag true, while Font has a digest and Profile has none, so both
// forms are encoded.
std::string Start() {
    StartRecord s;
    s.Version = "1.11";
    s.Started = "2026-12-17T16:50:02Z";
    s.RunId = "4242-1";
    s.Input = kInput;
    s.Host = {"/srv/c/KvExports/V002001", false};
    s.DriveTable = "QUILLMARK_DRIVES";
    s.Drives = std::vector<std::pair<std::string, HostText>>{{"C", {"/srv/c", false}},
                                                             {"E", {"/srv/\xe9", true}}};
    ResumedFrom from;
    from.Host = {"/srv/r.jsonl.partial", false};
    from.Sha256 = kDigest;
    from.Complete = false;
    from.RunId = "4241-1";
    from.Started = "2026-12-17T16:40:00Z";
    s.Resumed = from;
    s.Volume = 2001;
    s.Expected = 19248;
    s.ExpectedFrom = "volume table";
    s.HasOptions = true;
    s.Limit = 1000;
    s.Mdf = true;
    s.Csv = true;
    s.PreDelete = false;
    s.Jobs = 3;
    s.Wait = 60;
    s.Manifest = true;
    s.Pdf = "PDF/A-1b";
    s.HasPdfA = true;
    s.PdfA = true;
    s.Font = FileDigest{std::nullopt, {"/usr/share/fonts/c.ttf", false}, kDigest};
    s.Profile = FileDigest{std::nullopt, {"/usr/share/color/icc/sRGB.icc", false}, std::nullopt};
    return EncodeStart(s);
}

// Decodes `line` after the start record above; the reason when refused.
std::string Refusal(const std::string& line) {
    // The same input path as in Start(), so a line is judged as if it followed that record in one
    // report.
    const VolumePaths volume = VolumePaths::Of(kInput);
    Record record;
    std::string why;
    // Empty means decoded. A NEWER result gives its reason just as a refusal does, and a decoder
    // that refused without filling `why` would look like acceptance here.
    return DecodeRecord(line, &volume, record, why) == DecodeResult::DECODED ? "" : why;
}

TEST(RecordModel, EveryRecordDecodesToWhatWasEncodedByteForByte) {
    FileRecord file;
    // 0xe9 alone is not valid UTF-8 and 0x01 may not stand bare in a JSON string, so both bytes
    // have to come back through escapes. Unlike Host, Input has no flag to mark such bytes.
    file.Input = kInput + "\\R\xe9\x01.md";
    file.Host = {"/srv/c/KvExports/V002001/R\xc3\xa9.md", false};
    file.Result = Outcome::UNKNOWN;
    file.Sha256 = kDigest;
    file.OsCode = 5;
    file.OsText = "Access is denied.";
    file.Errors = {{kUnknown + "R.mdf", 112, "There is not enough space on the disk."}};
    file.LinesNotConverted = 3;
    // An explicit zero beside the 3 above: it has to come back as a zero that was set, which the
    // field comparison at the end checks.
    file.LinesNotDrawn = 0;
    file.Outputs = {{OutputKind::COPY, kUnknown + "R.md", kDigest, true},
                    {OutputKind::PDF, kUnknown + "R.pdf", std::nullopt, false},
                    {OutputKind::MDF, kPdf + "R.mdf", kDigest, false}};
    FileRecord notAFile;
    notAFile.Input = kInput + "\\sub";
    // The byte 0xff never occurs in UTF-8, so this host path takes the flag true, unlike the é in
    // the record above, which is the valid pair c3 a9.
    notAFile.Host = {"/srv/\xff", true};
    notAFile.Result = Outcome::NOT_PRINT_FILE;
    notAFile.Directory = true;
    FileRecord cut;
    // Nothing follows the backslash: a record whose path was cut names only the directory, and the
    // path rule must still accept it.
    cut.Input = kInput + "\\";
    cut.Host = {"/srv/c", false};
    cut.Result = Outcome::SKIPPED;
    cut.PathCut = true;
    DeletedRecord deleted{kPdf + "OLD.pdf", {"/srv/c/OLD.pdf", false}, 1841, kDigest};
    EndRecord end;
    end.Ended = "2026-12-17T16:50:09Z";
    end.ExitStatus = 4;
    end.CsvIndex = FileDigest{"C:\\KvExports\\V2001_vellum.csv", {"/srv/v.csv", false}, kDigest};
    end.Manifest =
        FileDigest{"C:\\KvExports\\V2001_manifest.sha256", {"/srv/m", false}, std::nullopt};
    // The quotes and the newline must be escaped, or the text would end early and the record would
    // spread over two lines.
    end.Refused = std::make_pair(std::string("volume lock"), std::string("\"held\"\n"));
    end.Deleted = 1;
    end.Counts = {{"known", 1},   {"unknown", 2},          {"failed", 0},
                  {"skipped", 1}, {"not_a_print_file", 1}, {"with_errors", 1}};

    const std::string start = Start();
    Record decoded;
    std::string why;
    // No volume is passed, because the start record is what names it. The volume for the other
    // lines is then built from the decoded Input, before `decoded` is used again.
    ASSERT_EQ(DecodeRecord(start, nullptr, decoded, why), DecodeResult::DECODED) << why;
    EXPECT_EQ(EncodeRecord(decoded), start);
    const VolumePaths volume = VolumePaths::Of(decoded.Start.Input);
    // The order matters: the checks after the loop pick the file, deleted and end records by index
    // 0, 3 and 4.
    const std::vector<std::string> lines = {EncodeFile(file), EncodeFile(notAFile), EncodeFile(cut),
                                            EncodeDeleted(deleted), EncodeEnd(end)};
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // One Record takes lines of different kinds in turn, so a value left over from the line
        // before, such as the OsCode 5 of the first file, would show up as a difference in bytes.
        ASSERT_EQ(DecodeRecord(line, &volume, decoded, why), DecodeResult::DECODED) << why;
        EXPECT_EQ(EncodeRecord(decoded), line);
    }
    ASSERT_EQ(DecodeRecord(lines[0], &volume, decoded, why), DecodeResult::DECODED);
    // Equal bytes alone would not reveal a field that the encoder leaves out, since the second
    // encoding would leave it out too. Comparing with the struct that was filled in does.
    EXPECT_TRUE(decoded.File == file);
    ASSERT_EQ(DecodeRecord(lines[3], &volume, decoded, why), DecodeResult::DECODED);
    EXPECT_TRUE(decoded.Deleted == deleted);
    ASSERT_EQ(DecodeRecord(lines[4], &volume, decoded, why), DecodeResult::DECODED);
    EXPECT_TRUE(decoded.End == end);
}

// Lines of a report as the program has always written them (format 2, a
// format 1 start without the later fields) read back to the same bytes.
TEST(RecordModel, ReportsOfEarlierVersionsReencodeToTheirOwnBytes) {
    // The forms that have to be kept: a null limit and a null sha256 stay null rather than vanish,
    // the file line has no "record" key, its output has no kind, and the end counts lack
    // not_a_print_file.
    const std::string lines[] = {
        R"({"record":"start","program":"quillmark-batch","version":"1.11","started":"2026-12-17T16:50:02Z","input":"C:\\KvExports\\V002001","host":"/srv/c/KvExports/V002001","options":{"limit":null,"mdf":false,"csv":false,"predelete":true,"jobs":1},"pdf":"PDF-1.3","pdfa":false})",
        R"({"record":"deleted","path":"C:\\KvExports\\V002001_PDF\\OLDRUN.pdf","host":"/srv/c/KvExports/V002001_PDF/OLDRUN.pdf","size":1841,"sha256":null})",
        R"({"input":"C:\\KvExports\\V002001\\R0000001.md","host":"/srv/c/KvExports/V002001/R0000001.md","outcome":"known","sha256":"bf3bc9c6","outputs":[{"path":"C:\\KvExports\\V002001_PDF\\HIM8_MRI_R_2009_11_07_1622_035.pdf","sha256":"867c1cae"}]})",
        R"({"record":"end","ended":"2026-12-17T16:50:09Z","exit_status":0,"deleted":1,"counts":{"known":1,"unknown":0,"failed":0,"skipped":0,"with_errors":0}})",
    };
    Record record;
    std::string why;
    ASSERT_EQ(DecodeRecord(lines[0], nullptr, record, why), DecodeResult::DECODED) << why;
    // The start line has no format key. The decoder reports that as 1, and encoding it again must
    // not add the key.
    EXPECT_EQ(record.Start.Format, 1);
    EXPECT_EQ(EncodeRecord(record), lines[0]);
    const VolumePaths volume = VolumePaths::Of(record.Start.Input);
    for (size_t i = 1; i < std::size(lines); ++i) {
        ASSERT_EQ(DecodeRecord(lines[i], &volume, record, why), DecodeResult::DECODED) << why;
        EXPECT_EQ(EncodeRecord(record), lines[i]);
    }
}

TEST(RecordModel, ANewerFormatIsToldApart) {
    std::string start = Start();
    // The count 10 is the length of "format":2 with its quotes. If the encoder wrote another
    // number, find would give npos and replace would throw, so the test cannot pass by editing
    // nothing.
    start.replace(start.find("\"format\":2"), 10, "\"format\":99");
    Record record;
    std::string why;
    EXPECT_EQ(DecodeRecord(start, nullptr, record, why), DecodeResult::NEWER);
    // The number is filled in even though the record was not decoded, so a caller can tell which
    // format it met.
    EXPECT_EQ(record.Start.Format, 99);
}

// JSON that the grammar refuses, or that no record holds.
TEST(RecordModel, StrictJsonRefusesWhatTheGrammarOrARecordDoesNotHave) {
    const std::string ok =
        R"({"record":"end","ended":"T","exit_status":0,"deleted":0,"counts":{}})";
    // The plain line must be accepted first. Otherwise the cases below could be refused for
    // something they share with it and prove nothing about their own fault.
    ASSERT_EQ(Refusal(ok), "");
    const struct {
        const char* name;
        std::string line;
        const char* says;
    } cases[] = {
        {"a number outside the grammar",
         R"({"record":"end","ended":"T","exit_status":+e-.-,"deleted":0,"counts":{}})", "no JSON"},
        {"a leading zero",
         R"({"record":"end","ended":"T","exit_status":01,"deleted":0,"counts":{}})", "no JSON"},
        {"a fraction where a count is",
         R"({"record":"end","ended":"T","exit_status":1.5,"deleted":0,"counts":{}})", "no integer"},
        {"a NUL in a text",
         R"({"record":"end","ended":"T\u0000X","exit_status":0,"deleted":0,"counts":{}})", "NUL"},
        {"a key twice",
         R"({"record":"end","ended":"T","exit_status":0,"exit_status":1,"deleted":0,"counts":{}})",
         "twice"},
        {"a field no run writes",
         R"({"record":"end","ended":"T","exit_status":0,"deleted":0,"counts":{},"x":1})",
         "no run writes"},
        {"an unknown record", R"({"record":"other"})", "no record of a kind"},
        {"nested deep", std::string(1000, '[') + std::string(1000, ']'), "no JSON record"},
        {"a lone surrogate", R"({"record":"end","ended":"\ud800","exit_status":0,"counts":{}})",
         "no JSON"},
        {"a text beyond Latin-1",
         R"({"record":"end","ended":"\u0100","exit_status":0,"deleted":0,"counts":{}})", "no text"},
        {"trailing bytes", ok + "x", "no JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = Refusal(c.line);
        // Looks for the expected words, not just for a refusal. An accepted line gives an empty
        // reason, which holds none of them and fails too.
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// Each record may name only files of its volume, spelt as the run spells them.
TEST(RecordModel, ARecordNamesOnlyFilesOfItsVolume) {
    const auto withOutput = [](const std::string& path) {
        FileRecord r;
        r.Input = kInput + "\\R0000002.md";
        r.Result = Outcome::KNOWN;
        // The kind is derived from the path itself, so that a refusal points at the path and not
        // at a kind that disagrees with the file name.
        r.Outputs = {{OutputKindOfName(path), path, kDigest, false}};
        return EncodeFile(r);
    };
    const auto withInput = [](const std::string& path) {
        FileRecord r;
        r.Input = path;
        // Outputs stay empty, which leaves the input path as the thing under test.
        r.Result = Outcome::KNOWN;
        return EncodeFile(r);
    };
    const auto endWith = [](const std::string& csv) {
        EndRecord e;
        e.CsvIndex = FileDigest{csv, {"/x", false}, kDigest};
        return EncodeEnd(e);
    };
    const auto deletedAt = [](const std::string& path) {
        return EncodeDeleted(DeletedRecord{path, {"/x", false}, 1, std::nullopt});
    };
    EXPECT_EQ(Refusal(withOutput(kPdf + "X.pdf")), "");
    EXPECT_EQ(Refusal(withOutput(kUnknown + "X.md")), "");
    EXPECT_EQ(Refusal(withInput(kInput + "\\b\\s.md")), ""); // a name no path can hold
    // The index lies beside the input directory, not in it, and its name drops the leading zeros:
    // V002001 gives V2001.
    EXPECT_EQ(Refusal(endWith("C:\\KvExports\\V2001_vellum.csv")), "");
    // A deleted record may name the manifest, which lies outside the output directories, but not a
    // file of the input directory, as the last case below shows.
    EXPECT_EQ(Refusal(deletedAt("C:\\KvExports\\V2001_manifest.sha256")), "");
    // The rule goes by spelling, not by where a path leads: V002001_PDF\..\V002001_PDF\X.pdf would
    // reach the same file as the accepted kPdf path and is still refused. The directory counts as
    // well: an .md copy is accepted under V002001_PDFUnknown but not under V002001_PDF.
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"an output with a dot", withOutput("C:\\KvExports\\V002001_PDF\\.\\X.pdf")},
        {"an output up and back", withOutput("C:\\KvExports\\V002001_PDF\\..\\V002001_PDF\\X.pdf")},
        {"an output as a host path", withOutput("/etc/passwd")},
        {"an output of another volume", withOutput("C:\\KvExports\\V002002_PDF\\X.pdf")},
        {"an output on another drive", withOutput("D:\\KvExports\\V002001_PDF\\X.pdf")},
        {"an output in the input directory", withOutput(kInput + "\\R0000003.md")},
        {"a copy among the PDFs", withOutput(kPdf + "R0000003.md")},
        {"an output with a forward slash", withOutput(kPdf + "a/X.pdf")},
        {"an input of another directory", withInput("C:\\KvExports\\V002002\\R1.md")},
        {"an input up and out", withInput(kInput + "\\..\\..\\Windows\\win.ini")},
        {"an input as a host path", withInput("/etc/shadow")},
        {"a CSV index elsewhere", endWith("C:\\Windows\\win.ini")},
        {"a deleted file elsewhere", deletedAt("C:\\KvExports\\V002001\\R1.md")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Refusal(c.line), "") << c.line;
    }
}

} // namespace

namespace {

// The top-level keys of a JSON object line, in order.
std::vector<std::string> KeysOf(const std::string& line) {
    Json value;
    std::string why;
    // EXPECT, because the fatal ASSERT macros work only in functions that return void. After a
    // failed parse the loop goes on with whatever `value` holds.
    EXPECT_TRUE(ParseRecordJson(line, value, why)) << why;
    std::vector<std::string> keys;
    for (const auto& item : value.items())
        keys.push_back(item.key());
    return keys;
}

// The README's table of the report's fields: for each record kind, every
// name in backquotes in its rows' second column.
std::map<std::string, std::set<std::string>> ReadmeFields() {
    // The path is relative, so the test has to run in the directory that holds README.md. From
    // elsewhere the map stays empty and the test fails at its check for rows.
    std::ifstream in("README.md");
    std::map<std::string, std::set<std::string>> fields;
    for (std::string line; std::getline(in, line);) {
        for (const char* kind : {"start", "deleted", "file", "end"}) {
            const std::string head = std::string("| ") + kind + " | ";
            // rfind from position 0 is a test for a prefix. The row must begin with exactly "| end
            // | ", so cells padded with more spaces would not be found.
            if (line.rfind(head, 0) != 0) continue;
            // The column runs from the head to the next separator. In a row without one, find
            // gives npos, and substr cuts the huge count down to the end of the line.
            const std::string column =
                line.substr(head.size(), line.find(" | ", head.size()) - head.size());
            // Each step skips the closing backquote and finds the next opening one. In `a`, `b`
            // the names open at 0 and 5. The check for a missing closing quote ends the loop
            // before the step could search from a wrong place.
            for (size_t at = column.find('`'); at != std::string::npos;
                 at = column.find('`', column.find('`', at + 1) + 1)) {
                const size_t end = column.find('`', at + 1);
                if (end == std::string::npos) break;
                fields[kind].insert(column.substr(at + 1, end - at - 1));
            }
        }
    }
    return fields;
}

} // namespace

// The README's table names every field the encoders write, and no other.
TEST(RecordModel, TheReadmesTableOfFieldsIsTheModels) {
    FileRecord file;
    file.Input = kInput + "\\R.md";
    file.Host = {"/\xff", true};
    file.PathCut = true;
    file.OsCode = 2;
    file.Errors = {{kPdf + "R.mdf", 5, "x"}};
    // Zeros are enough here, since what counts is that the keys are written, not their values.
    file.LinesNotConverted = file.LinesNotDrawn = 0;
    file.Directory = true;
    EndRecord end;
    // C:\x is no path of the volume, which does no harm: these lines go only through
    // ParseRecordJson, not through DecodeRecord and its path rule.
    end.CsvIndex = end.Manifest = FileDigest{"C:\\x", {"/x", false}, kDigest};
    end.Refused = std::make_pair(std::string("c"), std::string("r"));
    DeletedRecord deleted{kPdf + "X.pdf", {"/\xff", true}, 1, kDigest};
    std::string start = Start();
    // Start() has a plain UTF-8 host, and the raw bytes of its drive E are nested where KeysOf
    // does not look. The host is therefore swapped in the text for one with an encoding key; 33 is
    // the length of the piece replaced.
    start.replace(start.find("\"host\":\"/srv/c/KvExports/V002001\""), 33,
                  "\"host\":\"\\u00ff\",\"host_encoding\":\"latin1\"");
    const std::map<std::string, std::string> encoded = {{"start", start},
                                                        {"deleted", EncodeDeleted(deleted)},
                                                        {"file", EncodeFile(file)},
                                                        {"end", EncodeEnd(end)}};
    const auto readme = ReadmeFields();
    for (const auto& [kind, line] : encoded) {
        SCOPED_TRACE(kind);
        const std::vector<std::string> keys = KeysOf(line);
        const std::set<std::string> written(keys.begin(), keys.end());
        // Must be fatal, because at() below throws for a kind the README does not have.
        ASSERT_TRUE(readme.count(kind)) << "README.md has no rows of " << kind << " records";
        for (const std::string& key : written)
            EXPECT_TRUE(readme.at(kind).count(key)) << "README.md does not name " << key;
        for (const std::string& key : readme.at(kind)) {
#ifdef _WIN32
            // Windows hands the program its names in the code page, never as
            // raw bytes: its reports have no host_encoding.
            if (key == "host_encoding") continue;
#endif
            EXPECT_TRUE(written.count(key)) << "README.md names " << key << ", never written";
        }
    }
}
