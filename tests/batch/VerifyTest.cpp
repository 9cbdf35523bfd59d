// Proving an archive: quillmark-batch --verify against the report of the
// run that made the archive, and the run's manifest checked by sha256sum -c.
// Each case converts a small volume with --report and --manifest, does to
// the archive what years on a share can do (a PDF changed, removed or added,
// an input changed or moved away, a link planted, the archive moved to
// another share), and runs --verify with one thread and with three: the
// exit status, and the same findings, each named, in the same order.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "batch/BatchFixture.h"
#include "support/RunCommand.h"

using namespace batchtest;

namespace {

const char kVolume[] = "KvExports/V002001";
const char kInput[] = "C:\\KvExports\\V002001";
const std::string kPdfDir = "C:\\KvExports\\V002001_PDF\\";
const std::string kUnknownDir = "C:\\KvExports\\V002001_PDFUnknown\\";

// `text` with the first `what` replaced by `with`.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

class VerifyTest : public BatchFixture {
  protected:
    std::string ReportPath() const { return m_io + "/r.jsonl"; }

    // A fresh volume of known and unknown reports, converted with --mdf,
    // --csv, --report and --manifest.
    void Convert(const std::vector<std::string>& extra = {}) {
        std::error_code ec;
        fs::remove_all(drive.Host("KvExports"), ec);
        MakeVolume(8, 2001, 70);
        std::vector<std::string> args = {"--quiet",    "--mdf",    "--csv",
                                         "--manifest", "--report", ReportPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(kInput);
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // The first file of an output directory, by name, with the extension.
    std::string First(const std::string& dirRel, const std::string& extension) const {
        for (const std::string& name : drive.Entries(dirRel))
            if (fs::path(name).extension() == extension) return name;
        ADD_FAILURE() << "no " << extension << " in " << dirRel;
        return std::string();
    }

    // --verify with `args`, run with one thread and with three: the same
    // exit status and output. The findings, without the host paths.
    std::vector<std::string> Verify(const std::vector<std::string>& args, int& code,
                                    const std::vector<std::string>& env = {}) {
        std::vector<std::string> one = {"--verify"};
        one.insert(one.end(), args.begin(), args.end());
        const Result single = Run(one, {}, env);
        one.insert(one.end(), {"--jobs", "3"});
        const Result three = Run(one, {}, env);
        EXPECT_EQ(single.code, three.code) << three.err;
        EXPECT_EQ(single.out, three.out);
        m_last = single;
        code = single.code;
        std::vector<std::string> findings;
        std::istringstream lines(single.out);
        for (std::string line; std::getline(lines, line);) {
            const std::string kind = line.substr(0, line.find(' '));
            if (kind != "MISSING" && kind != "CHANGED" && kind != "UNRECORDED" &&
                kind != "UNREADABLE" && kind != "UNPROVEN")
                continue;
            // The host path in brackets after the drive path left out.
            const size_t host = line.find(" (/");
            if (host != std::string::npos) line.erase(host, line.find(')', host) + 1 - host);
            findings.push_back(line);
        }
        return findings;
    }

    Result m_last;
};

// The table of archives: each is converted afresh, changed as the case says,
// and verified with its report.
TEST_F(VerifyTest, FindsEveryDifferenceByName) {
    struct Case {
        const char* name;
        // Changes the archive; returns the findings expected, in order.
        std::function<std::vector<std::string>()> change;
        std::vector<std::string> args; // besides --verify REPORT
        int code;
    };
    const auto pdf = [this] { return First("KvExports/V002001_PDF", ".pdf"); };
    const Case cases[] = {
        {"untouched", []() { return std::vector<std::string>{}; }, {}, 0},
        {"a PDF changed",
         [&]() {
             const std::string name = pdf();
             std::string bytes = drive.ReadFile("KvExports/V002001_PDF/" + name);
             bytes[bytes.size() / 2] ^= 1;
             drive.WriteFile("KvExports/V002001_PDF/" + name, bytes);
             return std::vector<std::string>{"CHANGED output " + kPdfDir + name + ": sha256"};
         },
         {},
         1},
        {"a PDF removed",
         [&]() {
             const std::string name = pdf();
             fs::remove(drive.Host("KvExports/V002001_PDF/" + name));
             return std::vector<std::string>{"MISSING output " + kPdfDir + name};
         },
         {},
         1},
        {"a PDF added (a run's temporary file aside)",
         [&]() {
             drive.WriteFile("KvExports/V002001_PDFUnknown/EXTRA.pdf", "%PDF-1.3\n");
             drive.WriteFile("KvExports/V002001_PDF/~quillmark-99.partial", "half");
             return std::vector<std::string>{std::string("UNRECORDED ") + kUnknownDir +
                                             "EXTRA.pdf"};
         },
         {},
         1},
        {"an input changed",
         [&]() {
             drive.WriteFile("KvExports/V002001/R0000003.md", "another print file");
             return std::vector<std::string>{std::string("CHANGED input ") + kInput +
                                             "\\R0000003.md: sha256"};
         },
         {},
         1},
        {"an input moved away",
         [&]() {
             fs::remove(drive.Host("KvExports/V002001/R0000005.md"));
             return std::vector<std::string>{std::string("MISSING input ") + kInput +
                                             "\\R0000005.md"};
         },
         {},
         1},
        {"an input moved away, --outputs-only",
         [&]() {
             fs::remove(drive.Host("KvExports/V002001/R0000005.md"));
             return std::vector<std::string>{};
         },
         {"--outputs-only"},
         0},
        // The same bytes behind a link are not the PDF the run wrote: the
        // link is not followed.
        {"a PDF replaced by a link to its copy",
         [&]() {
             const std::string name = pdf();
             const std::string at = drive.Host("KvExports/V002001_PDF/" + name);
             fs::copy_file(at, m_io + "/copy.pdf");
             fs::remove(at);
             fs::create_symlink(m_io + "/copy.pdf", at);
             return std::vector<std::string>{"UNREADABLE output " + kPdfDir + name + ": "};
         },
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Convert();
        const std::vector<std::string> expected = c.change();
        std::vector<std::string> args = {ReportPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int code = -1;
        std::vector<std::string> findings = Verify(args, code);
        EXPECT_EQ(code, c.code) << m_last.out << m_last.err;
        // A finding with a digest or a reason is compared up to it.
        ASSERT_EQ(findings.size(), expected.size()) << m_last.out;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(findings[i].substr(0, expected[i].size()), expected[i]) << m_last.out;
        const std::string summary = c.code == 0 ? "Result: every file is present and equal"
                                                : "Result: the archive differs from its report";
        EXPECT_NE(m_last.out.find(summary), std::string::npos) << m_last.out;
        EXPECT_NE(m_last.out.find("Present and equal: "), std::string::npos) << m_last.out;
    }
}

// A report that cannot prove anything whole is refused with 2, and says why:
// one cut before its end record, a run's temporary report, a refused run's
// report, and files that are no report at all (a hostile one nested deep).
TEST_F(VerifyTest, RefusesWhatIsNoWholeReport) {
    Convert();
    const std::string report = ReadAll(ReportPath());
    const std::string cut = report.substr(0, report.rfind('\n', report.size() - 2) + 1);
    struct Case {
        const char* name;
        std::string file; // the report's bytes
        std::string path; // where it is put (default: m_io/case.jsonl)
        const char* why;
    };
    const Case cases[] = {
        {"cut before its end record", cut, "", "it has no end record"},
        {"last line cut off", report.substr(0, report.size() - 20), "", "its last line is cut"},
        {"a run's temporary report", report, m_io + "/r2.jsonl.partial", "temporary file"},
        {"the manifest", drive.ReadFile("KvExports/V2001_manifest.sha256"), "",
         "no report of quillmark-batch"},
        {"empty", "", "", "it is empty"},
        {"another program's JSON", "{\"record\":\"start\",\"program\":\"other\"}\n", "",
         "no report of quillmark-batch"},
        {"a broken line",
         report.substr(0, report.find('\n') + 1) + "{\"input\":\n" +
             report.substr(report.rfind('\n', report.size() - 2) + 1),
         "", "line 2 is no JSON record"},
        {"nested without end", std::string(100000, '[') + "\n", "", "no report"},
        {"two runs in one", report + report, "", "goes on after its end record"},
        // A record that names a host path, or a way out of the archive's
        // directories, was not written by a run: nothing is read there.
        {"a host path", Replaced(report, "C:\\\\KvExports\\\\V002001_PDF\\\\", "/etc/"), "",
         "an output that is no drive path"},
        {"a way out", Replaced(report, "V002001\\\\R0000001.md", "..\\\\..\\\\R0000001.md"), "",
         "an input that is no drive path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? m_io + "/case.jsonl" : c.path;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        int code = -1;
        Verify({path}, code);
        EXPECT_EQ(code, 2);
        EXPECT_NE(m_last.err.find(c.why), std::string::npos) << m_last.err;
        EXPECT_TRUE(m_last.out.empty()) << m_last.out;
    }
    // Not a file at all, or not there.
    int code = -1;
    Verify({m_io}, code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(m_last.err.find("not a regular file"), std::string::npos) << m_last.err;
    Verify({m_io + "/none.jsonl"}, code);
    EXPECT_EQ(code, 2);

    // A refused run's report names no output: it proves nothing.
    const Result refused = Run({"--report", m_io + "/refused.jsonl", "C:\\KvExports\\V009999"});
    ASSERT_NE(refused.code, 0);
    Verify({m_io + "/refused.jsonl"}, code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(m_last.err.find("refused"), std::string::npos) << m_last.err;

    // --verify runs nothing: run options and INPUT_DIRs are refused.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--verify", ReportPath(), kInput},
          std::vector<std::string>{"--verify", ReportPath(), "--csv"},
          std::vector<std::string>{"--outputs-only", kInput},
          std::vector<std::string>{"--drives", m_io + "/d", kInput}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("Try 'quillmark-batch --help'"), std::string::npos) << r.err;
    }
}

// The report of another volume, verified where that volume is not: every
// file it names is missing, and each is named.
TEST_F(VerifyTest, AnotherVolumesReportNamesEveryMissingFile) {
    MakeVolume(5, 2002, 60);
    const std::string other = m_io + "/V002002.jsonl";
    ASSERT_EQ(Run({"--quiet", "--report", other, "C:\\KvExports\\V002002"}).code, 0);
    fs::remove_all(drive.Host("KvExports"));
    Convert();
    int code = -1;
    const std::vector<std::string> findings = Verify({other}, code);
    EXPECT_EQ(code, 1) << m_last.out;
    // Each print file and each of its outputs: at least the five inputs and
    // a PDF or copy of each.
    ASSERT_GE(findings.size(), 10u) << m_last.out;
    for (const std::string& finding : findings)
        EXPECT_EQ(finding.rfind("MISSING ", 0), 0u) << finding;
    EXPECT_NE(m_last.out.find("Missing: " + std::to_string(findings.size())), std::string::npos)
        << m_last.out;
    EXPECT_NE(m_last.out.find("Present and equal: 0\n"), std::string::npos) << m_last.out;
}

// An archive moved to another share is verified where it is now, with a
// drive table that maps the report's drive there; the table is trusted only
// when no other user can change it.
TEST_F(VerifyTest, MovedArchiveIsVerifiedWithAnotherDriveTable) {
    Convert();
    const std::string share = m_io + "/share";
    fs::create_directories(share);
    fs::rename(drive.Host("KvExports"), share + "/KvExports");
    const std::string table = m_io + "/drives";
    std::ofstream(table) << "# the archive's new share\nC=" << share << "\n";
    fs::permissions(table, fs::perms::owner_read | fs::perms::owner_write);

    int code = -1;
    // Today's table still maps C: to the old place, where nothing is.
    const std::vector<std::string> old = Verify({ReportPath()}, code);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(old.empty());
    EXPECT_TRUE(Verify({ReportPath(), "--drives", table}, code).empty()) << m_last.out;
    EXPECT_EQ(code, 0) << m_last.out << m_last.err;
    EXPECT_NE(m_last.out.find("Drive table: " + table), std::string::npos) << m_last.out;
    EXPECT_NE(m_last.out.find("(" + share + "/KvExports/V002001)"), std::string::npos)
        << m_last.out;

    // A table another user could change, or none at all, verifies nothing.
    fs::permissions(table, fs::perms::others_write, fs::perm_options::add);
    Verify({ReportPath(), "--drives", table}, code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(m_last.err.find("no other user can change it"), std::string::npos) << m_last.err;
    Verify({ReportPath(), "--drives", m_io + "/no-table"}, code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(m_last.err.find("no-table"), std::string::npos) << m_last.err;
}

// ---- The manifest ----

// sha256sum -c, run in the manifest's directory, passes on the archive the
// run made, and names the PDF that changed since. The manifest holds one
// line per output the report names, with the same digest.
TEST_F(VerifyTest, ManifestIsCheckedBySha256sum) {
    Convert();
    const std::string dir = drive.Host("KvExports");
    const std::string manifest = ReadAll(dir + "/V2001_manifest.sha256");
    const std::string report = ReadAll(ReportPath());
    EXPECT_EQ(Occurrences(manifest, "\n"),
              Occurrences(report.substr(0, report.rfind("{\"record\":\"end\"")), "{\"path\":\"C:"));
    EXPECT_NE(manifest.find("  V002001_PDF/"), std::string::npos) << manifest;
    // The report's last record names the manifest with the digest of what
    // the run wrote, which sha256sum gives for the file too.
    const Command digest = RunCommand("sha256sum " + ShellQuoted(dir + "/V2001_manifest.sha256"));
    EXPECT_NE(report.find("\"manifest\":{\"path\":\"C:\\\\KvExports\\\\V2001_manifest.sha256\""),
              std::string::npos)
        << report.substr(report.rfind("{\"record\""));
    EXPECT_NE(report.find("\"sha256\":\"" + digest.output.substr(0, 64) + "\"}"),
              std::string::npos);
    EXPECT_NE(manifest.find("  V002001_PDFUnknown/"), std::string::npos) << manifest;
    EXPECT_FALSE(fs::exists(dir + "/V2001_manifest.sha256.partial"));

    const std::string check =
        "cd " + ShellQuoted(dir) + " && sha256sum -c --strict V2001_manifest.sha256";
    const Command ok = RunCommand(check);
    EXPECT_EQ(ok.status, 0) << ok.output;

    const std::string name = First("KvExports/V002001_PDF", ".pdf");
    std::string bytes = drive.ReadFile("KvExports/V002001_PDF/" + name);
    bytes += "% appended";
    drive.WriteFile("KvExports/V002001_PDF/" + name, bytes);
    const Command changed = RunCommand(check);
    EXPECT_NE(changed.status, 0);
    EXPECT_NE(changed.output.find("V002001_PDF/" + name + ": FAILED"), std::string::npos)
        << changed.output;
}

// A run that ends early leaves the manifest of what it filed, which
// sha256sum still passes; a leftover temporary manifest of this account's is
// made anew; another account's, or a directory at the manifest's name,
// refuses the run before anything changes.
TEST_F(VerifyTest, ManifestOfAnEarlyEndAndWhatIsInItsWay) {
    Convert({"--limit", "3"});
    const std::string dir = drive.Host("KvExports");
    const std::string manifest = dir + "/V2001_manifest.sha256";
    // The outputs of the three files the run filed.
    EXPECT_EQ(Occurrences(ReadAll(ReportPath()), "\"outcome\":\"skipped\""), 5);
    const std::string report = ReadAll(ReportPath());
    EXPECT_EQ(Occurrences(ReadAll(manifest), "\n"),
              Occurrences(report.substr(0, report.rfind("{\"record\":\"end\"")), "{\"path\":\"C:"));
    const Command check = RunCommand("cd " + ShellQuoted(dir) +
                                     " && sha256sum -c --strict --quiet V2001_manifest.sha256");
    EXPECT_EQ(check.status, 0) << check.output;

    // A killed run's leftover of this account's.
    std::ofstream(manifest + ".partial") << "half a line";
    ASSERT_EQ(Run({"--quiet", "--manifest", kInput}).code, 0);
    EXPECT_FALSE(fs::exists(manifest + ".partial"));
    EXPECT_EQ(ReadAll(manifest).find("half"), std::string::npos);

    const std::string before = ReadAll(manifest);
    if (CanRunAsNobody()) {
        std::ofstream(manifest + ".partial") << "another account's";
        ASSERT_EQ(chown((manifest + ".partial").c_str(), 65534, 65534), 0);
        const Result r = Run({"--manifest", "--report", m_io + "/refused.jsonl", kInput});
        EXPECT_EQ(r.code, 5) << r.err;
        EXPECT_NE(r.err.find("no leftover of this account's"), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(manifest + ".partial"), "another account's");
        EXPECT_NE(ReadAll(m_io + "/refused.jsonl").find("\"check\":\"manifest\""),
                  std::string::npos);
        fs::remove(manifest + ".partial");
    }
    fs::remove(manifest);
    fs::create_directory(manifest);
    const Result r = Run({"--manifest", kInput});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(manifest));
    EXPECT_FALSE(fs::exists(manifest + ".partial"));
}

// A run that empties the output directories without writing a manifest
// takes the earlier one with the outputs it lists, on the record (its dry
// run says so first); a run that keeps the outputs keeps it, and one that
// writes its own replaces it. A directory at the name is not the run's.
TEST_F(VerifyTest, AnEarlierManifestGoesWithTheOutputsItLists) {
    Convert();
    const std::string manifest = drive.Host("KvExports/V2001_manifest.sha256");
    const std::string listed = ReadAll(manifest);
    ASSERT_FALSE(listed.empty());

    // Kept with the outputs it names.
    ASSERT_EQ(Run({"--quiet", "--no-predelete", kInput}).code, 0);
    EXPECT_EQ(ReadAll(manifest), listed);

    const Result dry = Run({"--dry-run", kInput});
    EXPECT_NE(dry.out.find("Pre-delete earlier manifest: C:\\KvExports\\V2001_manifest.sha256\n"),
              std::string::npos)
        << dry.out;
    EXPECT_TRUE(fs::exists(manifest));
    EXPECT_EQ(Run({"--dry-run", "--manifest", kInput}).out.find("Pre-delete earlier manifest"),
              std::string::npos);

    const Command digest = RunCommand("sha256sum " + ShellQuoted(manifest));
    const std::string report = m_io + "/again.jsonl";
    const Result r = Run({"--quiet", "--report", report, kInput});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(manifest));
    const std::string record = ReadAll(report);
    const std::string deleted =
        "{\"record\":\"deleted\",\"path\":\"C:\\\\KvExports\\\\V2001_manifest.sha256\"";
    const size_t at = record.find(deleted);
    ASSERT_NE(at, std::string::npos) << record;
    EXPECT_NE(record.find("\"sha256\":\"" + digest.output.substr(0, 64) + "\"}", at),
              std::string::npos)
        << record.substr(at, 300);
    EXPECT_NE(
        Log().find("Deleted the volume's earlier manifest C:\\KvExports\\V2001_manifest.sha256"),
        std::string::npos);

    // A directory at its name stays.
    fs::create_directory(manifest);
    ASSERT_EQ(Run({"--quiet", kInput}).code, 0);
    EXPECT_TRUE(fs::is_directory(manifest));
}

} // namespace
