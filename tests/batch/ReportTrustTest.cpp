// A report read back is trusted only when it proves itself: each report of
// the table is given to --verify and to --resume, which must agree on what
// they refuse (exit status 2, the archive untouched) and find what changed
// beside it (the CSV index, the manifest). Then what --resume chooses and
// keeps: a killed run's FILE.partial over an older complete FILE, the
// interrupted run's pre-delete choice.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "batch/BatchFixture.h"

using namespace batchtest;

namespace {

const char kInput[] = "C:\\KvExports\\V002001";

// `text` with the first `what` replaced by `with`.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// The line of `report` that holds `what`.
std::string LineWith(const std::string& report, const std::string& what) {
    const size_t at = report.find(what);
    if (at == std::string::npos) return std::string();
    const size_t start = report.rfind('\n', at) + 1;
    return report.substr(start, report.find('\n', at) - start);
}

// The "outputs":[...] of a record line.
std::string OutputsOf(const std::string& line) {
    const size_t at = line.find("\"outputs\":[");
    return at == std::string::npos ? std::string() : line.substr(at, line.rfind(']') + 1 - at);
}

class ReportTrustTest : public BatchFixture {
  protected:
    std::string Report() const { return m_io + "/r.jsonl"; }

    // A fresh volume converted with --mdf, --csv, --manifest and --report.
    void Convert(const std::vector<std::string>& extra = {}) {
        std::error_code ec;
        fs::remove_all(drive.Host("KvExports"), ec);
        MakeVolume(8, 2001, 70);
        std::vector<std::string> args = {"--quiet",    "--mdf",    "--csv",
                                         "--manifest", "--report", Report()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(kInput);
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
    }
};

TEST_F(ReportTrustTest, VerifyAndResumeRefuseTheSameReportsAndTouchNothing) {
    struct Case {
        const char* name;
        // Makes the report to give (a path), changing the archive or the report.
        std::function<std::string()> make;
        int verify, resume; // exit statuses
        const char* says;   // in what --verify says (a finding, or why it refused)
    };
    const auto put = [this](const std::string& bytes) {
        const std::string path = m_io + "/case.jsonl";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    };
    const auto edited = [this, put](const std::string& what, const std::string& with) {
        return put(Replaced(ReadAll(Report()), what, with));
    };
    const std::string pdfDir = "C:\\\\KvExports\\\\V002001_PDF\\\\";
    const Case cases[] = {
        {"untouched", [&] { return Report(); }, 0, 0, "every file is present and equal"},
        {"CSV index changed",
         [&] {
             std::ofstream(drive.Host("KvExports/V2001_vellum.csv"), std::ios::app)
                 << "C:\\KvExports\\V002001\\R9.md|C:\\KvExports\\V002001_PDF\\X.pdf\n";
             return Report();
         },
         1, 0, "CHANGED CSV index C:\\KvExports\\V2001_vellum.csv"},
        {"CSV index removed",
         [&] {
             fs::remove(drive.Host("KvExports/V2001_vellum.csv"));
             return Report();
         },
         1, 0, "MISSING CSV index C:\\KvExports\\V2001_vellum.csv"},
        {"manifest changed",
         [&] {
             std::ofstream(drive.Host("KvExports/V2001_manifest.sha256"), std::ios::app) << "x\n";
             return Report();
         },
         1, 0, "CHANGED manifest C:\\KvExports\\V2001_manifest.sha256"},
        {"manifest removed",
         [&] {
             fs::remove(drive.Host("KvExports/V2001_manifest.sha256"));
             return Report();
         },
         1, 0, "MISSING manifest C:\\KvExports\\V2001_manifest.sha256"},
        {"a newer format", [&] { return edited("\"format\":2", "\"format\":99"); }, 2, 2,
         "format 99, newer than this program reads (2)"},
        {"a host path", [&] { return edited(pdfDir, "/etc/"); }, 2, 2,
         "an output that is no drive path of its volume"},
        {"a way up", [&] { return edited(pdfDir, pdfDir + "..\\\\V002001_PDF\\\\"); }, 2, 2,
         "an output that is no drive path of its volume"},
        {"a dot", [&] { return edited(pdfDir, pdfDir + ".\\\\"); }, 2, 2,
         "an output that is no drive path of its volume"},
        {"another volume", [&] { return edited(pdfDir, "C:\\\\KvExports\\\\V002002_PDF\\\\"); }, 2,
         2, "an output that is no drive path of its volume"},
        {"another drive", [&] { return edited(pdfDir, "D:\\\\KvExports\\\\V002001_PDF\\\\"); }, 2,
         2, "an output that is no drive path of its volume"},
        {"two records claim one output",
         [&] {
             const std::string report = ReadAll(Report());
             std::string forged, second, third;
             for (const char* name : {"R0000002.md", "R0000003.md", "R0000004.md", "R0000005.md"})
                 for (const char* other :
                      {"R0000003.md", "R0000004.md", "R0000005.md", "R0000006.md"}) {
                     if (!forged.empty() || std::string(name) >= other) continue;
                     second = LineWith(report, std::string("V002001\\\\") + name + "\"");
                     third = LineWith(report, std::string("V002001\\\\") + other + "\"");
                     if (OutputsOf(second).size() > 13 && OutputsOf(third).size() > 13)
                         forged = Replaced(report, second,
                                           Replaced(second, OutputsOf(second), OutputsOf(third)));
                 }
             EXPECT_FALSE(forged.empty());
             return put(forged);
         },
         2, 2, "names an output another record claims too"},
        {"a FIFO",
         [&] {
             const std::string path = m_io + "/fifo.jsonl";
             mkfifo(path.c_str(), 0600);
             return path;
         },
         2, 2, "not a regular file"},
        {"a directory", [&] { return m_io; }, 2, 2, "not a regular file"},
        {"a link to /dev/zero",
         [&] {
             const std::string path = m_io + "/zero.jsonl";
             fs::create_symlink("/dev/zero", path);
             return path;
         },
         2, 2, "not a regular file"},
        {"a 100 MB line",
         [&] {
             return put(LineWith(ReadAll(Report()), "\"record\":\"start\"") + "\n" +
                        std::string(100 << 20, ' ') + "\n");
         },
         2, 2, "longer than a record can be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Convert();
        const std::string report = c.make();
        const Result verify = Run({"--verify", report});
        EXPECT_EQ(verify.code, c.verify) << verify.out << verify.err;
        EXPECT_NE((verify.out + verify.err).find(c.says), std::string::npos)
            << verify.out << verify.err;

        // --resume: a refusal leaves everything as it was and writes no report.
        const auto before = Tree("KvExports");
        const std::string next = m_io + "/next.jsonl";
        fs::remove(next);
        const Result resume =
            Run({"--mdf", "--csv", "--manifest", "--resume", report, "--report", next, kInput});
        EXPECT_EQ(resume.code, c.resume) << resume.out << resume.err;
        if (c.resume == 2) {
            EXPECT_TRUE(Tree("KvExports") == before) << "a refused --resume changed the archive";
            EXPECT_FALSE(fs::exists(next));
            EXPECT_FALSE(fs::exists(next + ".partial"));
        } else {
            // What the resumed run made proves itself.
            const Result again = Run({"--verify", next});
            EXPECT_EQ(again.code, 0) << again.out << again.err;
        }
        std::error_code ec;
        fs::remove(m_io + "/fifo.jsonl", ec);
        fs::remove(m_io + "/zero.jsonl", ec);
    }
}

// A report that another account owns (or could replace) is not acted on.
TEST_F(ReportTrustTest, ResumeTakesNoReportOfAnotherAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the report to nobody";
    Convert();
    const std::string report = m_io + "/theirs.jsonl";
    fs::copy_file(Report(), report);
    ASSERT_EQ(chown(report.c_str(), 65534, 65534), 0);
    const auto before = Tree("KvExports");
    const Result r =
        Run({"--mdf", "--csv", "--resume", report, "--report", m_io + "/next.jsonl", kInput});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("owned by user 65534"), std::string::npos) << r.err;
    EXPECT_TRUE(Tree("KvExports") == before);
    // A copy of its own, in a directory of its own, is taken.
    fs::copy_file(Report(), m_io + "/mine.jsonl");
    EXPECT_EQ(Run({"--mdf", "--csv", "--resume", m_io + "/mine.jsonl", "--report",
                   m_io + "/next.jsonl", kInput})
                  .code,
              0);
}

// One report name a night: FILE is the last night's complete report and
// FILE.partial the killed run's. The killed run is resumed, and its record
// stays until the resumed run's report is complete.
TEST_F(ReportTrustTest, ResumeContinuesTheNewerPartialAndKeepsItUntilItsSuccessorIsInPlace) {
    Convert({"--limit", "3"}); // last night's run, complete
    const std::string older = ReadAll(Report());
    // Tonight's run, killed after its third file: what it wrote so far.
    ASSERT_EQ(Run({"--quiet", "--mdf", "--csv", "--manifest", "--limit", "5", "--report",
                   m_io + "/tonight.jsonl", kInput})
                  .code,
              0);
    std::string tonight = ReadAll(m_io + "/tonight.jsonl");
    tonight = tonight.substr(0, tonight.rfind("{\"record\":\"end\""));
    const std::string partial = Report() + ".partial";
    std::ofstream(partial, std::ios::binary) << tonight;
    const std::string runId = LineWith(tonight, "\"run_id\":\"");

    const Result r = Run({"--mdf", "--csv", "--manifest", "--limit", "5", "--resume", Report(),
                          "--report", Report(), kInput});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Resuming from " + partial), std::string::npos) << r.out;
    const std::string report = ReadAll(Report());
    const std::string start = LineWith(report, "\"record\":\"start\"");
    EXPECT_NE(start.find("\"resumed_from\":{\"host\":\"" + partial + "\""), std::string::npos)
        << start;
    const size_t id = runId.find("\"run_id\":\"");
    const std::string killedId = runId.substr(id, runId.find('"', id + 10) + 1 - id);
    EXPECT_NE(start.find(killedId + ",\"started\":"), std::string::npos) << start;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(partial + ".interrupted"));
    EXPECT_NE(report, older);
    EXPECT_EQ(Run({"--verify", Report()}).code, 0);

    // A resume that is refused leaves the killed run's record where it was.
    std::ofstream(partial, std::ios::binary) << tonight;
    const Result refused =
        Run({"--mdf", "--csv", "--manifest", "--limit", "5", "--font", m_io + "/none.ttf",
             "--resume", Report(), "--report", Report(), kInput});
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_EQ(ReadAll(partial), tonight);
}

// The interrupted run's pre-delete choice is kept: a resume that would
// change it is refused, like one that changes --csv.
TEST_F(ReportTrustTest, ResumeKeepsTheInterruptedRunsPreDeleteChoice) {
    Convert();
    // An earlier run's file in the output directory, which a run without
    // pre-delete leaves alone.
    drive.WriteFile("KvExports/V002001_PDF/EARLIER.pdf", "%PDF-1.3\n");
    ASSERT_EQ(
        Run({"--quiet", "--mdf", "--csv", "--no-predelete", "--report", Report(), kInput}).code, 0);
    const auto before = Tree("KvExports");
    const Result changed =
        Run({"--mdf", "--csv", "--resume", Report(), "--report", m_io + "/n.jsonl", kInput});
    EXPECT_EQ(changed.code, 2);
    EXPECT_NE(changed.err.find("--no-predelete"), std::string::npos) << changed.err;
    EXPECT_TRUE(Tree("KvExports") == before);
    const Result kept = Run({"--mdf", "--csv", "--no-predelete", "--resume", Report(), "--report",
                             m_io + "/n.jsonl", kInput});
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_TRUE(drive.Exists("KvExports/V002001_PDF/EARLIER.pdf"));
    EXPECT_EQ(ReadAll(m_io + "/n.jsonl").find("{\"record\":\"deleted\""), std::string::npos);
}

} // namespace
