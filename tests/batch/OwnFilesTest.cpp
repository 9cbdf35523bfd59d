// A run acts only on its own files. These tests plant what a hostile local
// user or a careless operator leaves on a shared archive directory (links
// where the run writes, reads and deletes; names that a Windows path cannot
// hold; report files that name other files; a directory swapped during the
// run; a dropped session; a killed run) and run the real command over it.
// Each case must refuse or fail safely, with a clear message and a non-zero
// status, and change nothing it was not given.
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "batch/BatchFixture.h"
#include "os/OsLock.h"
#include "os/OsStaged.h"
#include "support/RunCommand.h"
#include "support/StagingWays.h"
#include "support/TextAndNames.h"

using namespace batchtest;

namespace {

const char kVolume[] = "KvExports/V002001";
const char kInput[] = "C:\\KvExports\\V002001";

class OwnFilesTest : public BatchFixture {
  protected:
    // A file of the runner's that no run was given, outside the drive.
    std::string Precious(const std::string& name, const std::string& bytes) {
        const std::string path = m_io + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Waits for a run started in the background; -1 when it had to be
    // killed after `seconds`.
    static int Wait(pid_t pid, int seconds) {
        for (int waited = 0; waited < seconds * 20; ++waited) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    // Waits until the run log says the run's file loop has begun.
    void AwaitFileLoop() {
        for (int i = 0; i < 2000 && Log().find("Start main file loop") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Every file left under a final name below dir (host path): not a
    // staged output, nor the empty write probe of the run's checks, which a
    // run killed during them leaves.
    static std::vector<fs::path> FinalFiles(const fs::path& dir) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && !OsIsStagedName(name.c_str()) &&
                name.rfind("~quillmark-write-test-", 0) != 0)
                files.push_back(e.path());
        }
        return files;
    }
};

// ---- Links where the run writes, deletes and reads ----

// A link planted at a name the run writes (a lock file, the run log, the CSV
// index) is never written through: its target keeps every byte, and the run
// says why it refused or failed.
TEST_F(OwnFilesTest, ALinkWhereTheRunWritesIsNeverWrittenThrough) {
    MakeVolume(6, 2001, 60);
    const struct {
        const char* name;
        const char* link; // below C:
        std::vector<std::string> args;
        int code;
        const char* said; // on standard error
    } cases[] = {
        {"volume lock", "KvExports/V002001_Quillmark.lock", {}, 5, "Cannot lock the volume"},
        {"working directory lock",
         "Corvane/Quillmark.lock",
         {},
         5,
         "Cannot lock the working directory"},
        {"run log", "Corvane/Quillmark.log", {}, 4, "the run log"},
        {"CSV index", "KvExports/V2001_vellum.csv", {"--csv"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = Precious("target", std::string(23893, 'T'));
        fs::remove(drive.Host(c.link));
        fs::create_symlink(target, drive.Host(c.link));
        std::vector<std::string> args = c.args;
        args.push_back(kInput);
        const Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.code != 0) {
            EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
        }
        EXPECT_EQ(ReadAll(target), std::string(23893, 'T')) << "written through the link";
        // The CSV index replaces the link as a name: a file of its own.
        if (std::string(c.name) == "CSV index") {
            EXPECT_FALSE(fs::is_symlink(drive.Host(c.link)));
        }
        fs::remove(drive.Host(c.link));
    }
}

// In a sticky shared directory the CSV index's name may hold another user's
// link that the run can neither write through nor replace: the run says the
// index is incomplete (exit 4) and the link's target keeps its bytes.
TEST_F(OwnFilesTest, AnotherUsersLinkAtTheCsvIndexIsNeitherFollowedNorReplaced) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as nobody";
    MakeVolume(5, 2001, 100);
    OpenDriveToEveryone();
    fs::permissions(drive.Host("KvExports"), fs::perms::all | fs::perms::sticky_bit);
    const std::string target = Precious("runner.txt", std::string(3100, 'R'));
    fs::permissions(m_io, fs::perms::all, fs::perm_options::add);
    fs::permissions(target, fs::perms::all, fs::perm_options::add);
    fs::create_symlink(target, drive.Host("KvExports/V2001_vellum.csv")); // owned by root
    // The font where nobody can read it (the checkout may be closed to others).
    const std::string font = m_io + "/font.ttf";
    fs::copy_file("ttfonts/22815_LCOUR.ttf", font);
    fs::permissions(font, fs::perms::all, fs::perm_options::add);
    RunOptions nobody;
    nobody.asNobody = true;
    const Result r = Run({"--csv", "--font", font, kInput}, nobody);
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("CSV index"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(target), std::string(3100, 'R'));
    EXPECT_TRUE(fs::is_symlink(drive.Host("KvExports/V2001_vellum.csv")));
}

// An output directory that is a link is refused before pre-delete: the
// directory it points to keeps every file.
TEST_F(OwnFilesTest, AnOutputDirectoryThatIsALinkIsRefusedBeforePreDelete) {
    MakeVolume(4, 2001, 50);
    for (const char* output : {"V002001_PDF", "V002001_PDFUnknown"}) {
        SCOPED_TRACE(output);
        const std::string own = m_io + "/own";
        fs::create_directories(own);
        std::ofstream(own + "/letter.txt") << "the runner's own file";
        const std::string link = drive.Host(std::string("KvExports/") + output);
        fs::remove_all(link);
        fs::create_symlink(own, link);
        const Result r = Run({kInput});
        EXPECT_EQ(r.code, 5) << r.err;
        EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(own + "/letter.txt"), "the runner's own file");
        EXPECT_EQ(Log().find("Deleting complete."), std::string::npos);
        fs::remove(link);
        fs::remove_all(own);
    }
}

// A print file that is a link (to a file another user may not read, or to
// one with a report header) is failed and never copied out or converted; a
// FIFO or a link to a device fails at once instead of hanging the run.
TEST_F(OwnFilesTest, PrintFilesThatAreNotRegularFilesFailAtOnce) {
    MakeVolume(4, 2001, 100);
    const std::string secret = Precious("secret.md", "RUN DATE: 01/02/03 PAGE 1\r\nSECRET\r\n");
    chmod(secret.c_str(), 0600);
    fs::remove(drive.Host(std::string(kVolume) + "/R0000004.md"));
    fs::create_symlink(secret, drive.Host(std::string(kVolume) + "/R0000004.md"));
    fs::remove(drive.Host(std::string(kVolume) + "/R0000003.md"));
    fs::create_symlink("/dev/zero", drive.Host(std::string(kVolume) + "/R0000003.md"));
    fs::remove(drive.Host(std::string(kVolume) + "/R0000002.md"));
    ASSERT_EQ(mkfifo(drive.Host(std::string(kVolume) + "/R0000002.md").c_str(), 0644), 0);

    RunOptions background;
    background.background = true;
    const std::string report = m_io + "/report.jsonl";
    const pid_t pid = Run({"--report", report, kInput}, background).code;
    const int code = Wait(pid, 60);
    EXPECT_EQ(code, 4) << "the run hung or did not fail the files";
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "!Error, cannot open *.md input file?"), 3) << log;
    for (const char* output : {"KvExports/V002001_PDF", "KvExports/V002001_PDFUnknown"})
        for (const fs::path& file : FinalFiles(drive.Host(output)))
            EXPECT_EQ(ReadAll(file.string()).find("SECRET"), std::string::npos) << file;
    EXPECT_NE(ReadAll(report).find("\"record\":\"end\""), std::string::npos);
}

// ---- Names that a Windows path cannot hold ----

// A listed name with a backslash or a newline is never re-read as a path:
// not deleted by pre-delete, not converted from the file it would name, not
// written to the CSV index; it is counted and logged as failed.
TEST_F(OwnFilesTest, ANameThatHoldsAPathIsNeverReadAsOne) {
    const WriteSummary made = MakeVolume(4, 2001, 100);
    const std::string volume = drive.Host(kVolume);
    // In the PDF directory: a name that would reach back into the volume.
    drive.WriteFile("KvExports/V002001_PDF/..\\V002001\\R0000001.md", "planted");
    // In the volume: a name that would read a file outside it, one that
    // would read another file below it, and one with a newline.
    drive.WriteFile("Private/n.md", "RUN DATE: 01/02/03 PAGE 1\r\nPRIVATE\r\n");
    drive.WriteFile(std::string(kVolume) + "/..\\..\\Private\\n.md", "x\r\n");
    drive.WriteFile(std::string(kVolume) + "/back/slash.md", "RUN DATE: 01/02/03\r\nSUBDIR\r\n");
    drive.WriteFile(std::string(kVolume) + "/back\\slash.md", "y\r\n");
    drive.WriteFile(std::string(kVolume) + "/new\nline.md", "z\r\n");

    const std::string report = m_io + "/names.jsonl";
    const Result r = Run({"--csv", "--report", report, kInput});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(fs::exists(volume + "/R0000001.md")) << "pre-delete deleted an input file";
    // The report names such a file by its directory and its name as listed,
    // never by the path the name would make.
    const std::string records = ReadAll(report);
    EXPECT_NE(records.find("\"host\":\"" + volume + "/back\\\\slash.md\""), std::string::npos)
        << records;
    EXPECT_EQ(records.find(volume + "/back/slash.md"), std::string::npos) << records;
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "!Error, file name not usable in a path, file not converted?"), 3)
        << log;
    EXPECT_EQ(Occurrences(log, "Warning, file name not usable in a path, file not deleted?"), 1)
        << log;
    EXPECT_NE(log.find(" ... name: new\\x0Aline.md"), std::string::npos) << log;
    for (const char* output : {"KvExports/V002001_PDF", "KvExports/V002001_PDFUnknown"})
        for (const fs::path& file : FinalFiles(drive.Host(output)))
            for (const char* text : {"PRIVATE", "SUBDIR"})
                EXPECT_EQ(ReadAll(file.string()).find(text), std::string::npos) << file;
    const std::string csv = drive.ReadFile("KvExports/V2001_vellum.csv");
    EXPECT_EQ(Occurrences(csv, "\n"), made.known) << csv; // one line a known report, whole
    EXPECT_EQ(Occurrences(csv, "|"), made.known) << csv;
    EXPECT_EQ(csv.find("line.md"), std::string::npos) << csv;
}

// ---- Every output failure is counted ----

// A known report whose .mdf cannot be saved is still filed as known (the
// counters stay as they are), but the run does not end as a success: exit
// status 4, the log's error line, a report record that lists the output not
// written and an end record that counts it.
TEST_F(OwnFilesTest, AnOutputThatCannotBeWrittenIsCountedAndSaid) {
    const std::string longName = std::string(252, 'L') + ".md"; // its .mdf: 256 characters
    const struct {
        const char* name;
        std::string input; // the print file whose .mdf fails
        std::function<void()> plant;
    } cases[] = {
        {"a directory in the way of the .mdf", "R0000001.md",
         [&] { fs::create_directories(drive.Host("KvExports/V002001_PDF/R0000001.mdf/x")); }},
        {"a name too long for its .mdf", longName,
         [&] {
             fs::rename(drive.Host(std::string(kVolume) + "/R0000001.md"),
                        drive.Host(std::string(kVolume) + "/" + longName));
         }},
        {"a device name", "CON.md",
         [&] {
             fs::rename(drive.Host(std::string(kVolume) + "/R0000001.md"),
                        drive.Host(std::string(kVolume) + "/CON.md"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive.Host("KvExports"));
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        MakeVolume(3, 2001, 100);
        c.plant();
        const std::string report = m_io + "/mdf.jsonl";
        const Result r = Run({"--mdf", "--report", report, kInput});
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.err.find("1 files were filed without all their outputs"), std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("Reformatted Files: 3"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("lack an output"), std::string::npos) << r.out;
        const std::string log = Log();
        EXPECT_EQ(Occurrences(log, "!Error, cannot save *.mdf file?"), 1) << log;
        EXPECT_NE(log.find("Warning, 1 files filed without all their outputs!"), std::string::npos)
            << log;
        // Its record: known, with the .mdf among its errors, not its outputs.
        std::string record;
        for (const std::string& line : TextLines(ReadAll(report)))
            if (line.find("\\" + c.input + "\"") != std::string::npos) record = line;
        EXPECT_NE(record.find("\"outcome\":\"known\""), std::string::npos) << record;
        const std::string mdf = c.input.substr(0, c.input.size() - 3) + ".mdf";
        const size_t errors = record.find(",\"errors\":[{\"path\":");
        ASSERT_NE(errors, std::string::npos) << record;
        EXPECT_NE(record.find(mdf, errors), std::string::npos) << record;
        EXPECT_EQ(record.find(mdf), record.find(mdf, errors)) << "the .mdf listed as written";
        EXPECT_NE(ReadAll(report).find("\"counts\":{\"known\":3,\"unknown\":0,\"failed\":0,"
                                       "\"skipped\":0,\"not_a_print_file\":0,\"with_errors\":1}"),
                  std::string::npos)
            << ReadAll(report);
        EXPECT_EQ(CountFiles(drive.Host("KvExports/V002001_PDF"), ".mdf"), 2);
    }
}

// ---- Temporary files and directories of other accounts ----

// A temporary file that another account made where the run would make its
// own (the CSV index's beside the volume, in a sticky shared directory; the
// report's) is never written into, emptied or deleted: the run is refused
// and says which file is in the way.
TEST_F(OwnFilesTest, ATemporaryAnotherAccountMadeIsNeverWrittenInto) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
    MakeVolume(4, 2001, 100);
    fs::permissions(drive.Host("KvExports"), fs::perms::all | fs::perms::sticky_bit);
    const std::string partial = drive.Host("KvExports/V2001_vellum.csv.partial");
    const auto plant = [](const std::string& path, uid_t owner) {
        { std::ofstream(path, std::ios::binary) << "another account's file"; }
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    };
    const auto untouched = [](const std::string& path, uid_t owner) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path << " was deleted";
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(ReadAll(path), "another account's file");
    };

    // nobody's file, and a run of root's.
    plant(partial, 65534);
    const Result dry = Run({"--csv", "--dry-run", kInput});
    EXPECT_EQ(dry.code, 5) << dry.out;
    EXPECT_NE(dry.out.find("Check CSV index: REFUSED: path: " + std::string(kInput).substr(0, 12)),
              std::string::npos)
        << dry.out;
    const Result r = Run({"--csv", kInput});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("V2001_vellum.csv.partial is there already and was not made by this "
                         "account"),
              std::string::npos)
        << r.err;
    untouched(partial, 65534);
    EXPECT_FALSE(fs::exists(drive.Host("KvExports/V2001_vellum.csv")));

    // root's file (mode 666), and a run of nobody's: the account the issue
    // is about, which may write the file but must not.
    if (CanRunAsNobody()) {
        fs::remove(partial);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        fs::remove_all(drive.Host("KvExports/V002001_PDF")); // root's, made by the run above
        OpenDriveToEveryone();
        plant(partial, 0);
        const std::string font = m_io + "/font.ttf";
        fs::copy_file("ttfonts/22815_LCOUR.ttf", font);
        fs::permissions(font, fs::perms::all, fs::perm_options::add);
        RunOptions nobody;
        nobody.asNobody = true;
        const Result asNobody = Run({"--csv", "--font", font, kInput}, nobody);
        EXPECT_EQ(asNobody.code, 5) << asNobody.err;
        EXPECT_NE(asNobody.err.find("not made by this account"), std::string::npos) << asNobody.err;
        untouched(partial, 0);
    }
    fs::remove(partial);

    // The volume's lock file, which a run writes its name into while it
    // holds it: another account's, with no run holding it, is stale.
    const std::string lock = drive.Host("KvExports/V002001_Quillmark.lock");
    plant(lock, 65534);
    const Result locked = Run({kInput});
    EXPECT_EQ(locked.code, 5) << locked.err;
    EXPECT_NE(locked.err.find("stale"), std::string::npos) << locked.err;
    untouched(lock, 65534);
    fs::remove(lock);

    // The report's temporary file.
    const std::string report = m_io + "/run.jsonl";
    plant(report + ".partial", 65534);
    const Result reported = Run({"--report", report, kInput});
    EXPECT_EQ(reported.code, 2) << reported.err;
    EXPECT_NE(reported.err.find("run.jsonl.partial is there already and was not made by this "
                                "account"),
              std::string::npos)
        << reported.err;
    untouched(report + ".partial", 65534);
    EXPECT_FALSE(fs::exists(report));
}

// ---- Pre-delete is on the record ----

// Every file pre-delete removes gets a record in the report, before the
// records of the run's own files: its paths, its size and the digest of what
// it held; the log says how many files of each directory went.
TEST_F(OwnFilesTest, PreDeleteRecordsEveryFileItDeletes) {
    MakeVolume(5, 2001, 60);
    ASSERT_EQ(Run({"--mdf", kInput}).code, 0);
    const int pdfs = static_cast<int>(FinalFiles(drive.Host("KvExports/V002001_PDF")).size());
    const int unknowns =
        static_cast<int>(FinalFiles(drive.Host("KvExports/V002001_PDFUnknown")).size());
    drive.WriteFile("KvExports/V002001_PDF/OLDRUN.pdf", "a PDF no run made");
    fs::remove(drive.Host("Corvane/Quillmark.log"));

    const std::string report = m_io + "/deleted.jsonl";
    const Result r = Run({"--report", report, kInput});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = TextLines(ReadAll(report));
    ASSERT_GT(lines.size(), 2u);
    int deleted = 0;
    size_t firstFile = lines.size();
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].rfind("{\"record\":\"deleted\"", 0) == 0) {
            EXPECT_LT(i, firstFile) << "a deletion recorded after a file's record";
            ++deleted;
        } else if (firstFile == lines.size()) {
            firstFile = i;
        }
    }
    EXPECT_EQ(deleted, pdfs + 1 + unknowns);
    // The planted file: its drive and host paths, size and digest.
    bool found = false;
    for (const std::string& line : lines)
        if (line.find("OLDRUN.pdf") != std::string::npos) {
            found = true;
            EXPECT_NE(line.find("\"path\":\"C:\\\\KvExports\\\\V002001_PDF\\\\OLDRUN.pdf\""),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("\"host\":\"" + drive.Host("KvExports/V002001_PDF/OLDRUN.pdf")),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("\"size\":17,"), std::string::npos) << line;
            // sha256sum of "a PDF no run made"
            EXPECT_NE(line.find("\"sha256\":\"" +
                                RunCommand("printf 'a PDF no run made' | sha256sum | cut -c1-64")
                                    .output.substr(0, 64)),
                      std::string::npos)
                << line;
        }
    EXPECT_TRUE(found);
    EXPECT_NE(ReadAll(report).find("\"deleted\":" + std::to_string(deleted) + ","),
              std::string::npos);
    const std::string log = Log();
    EXPECT_NE(log.find("Deleted " + std::to_string(pdfs + 1) +
                       " files in C:\\KvExports\\V002001_PDF\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Deleted " + std::to_string(unknowns) +
                       " files in C:\\KvExports\\V002001_PDFUnknown"),
              std::string::npos)
        << log;
}

// ---- The report names nothing but itself ----

// --report is refused, before anything is touched, when it would overwrite
// another file of the run or lie where the run reads or empties: its check
// stands in the run's list before the run makes its first directory, and
// the refusal is logged as every refusal of a run is.
TEST_F(OwnFilesTest, AReportThatNamesAnotherFileOfTheRunIsRefused) {
    MakeVolume(4, 2001, 100);
    ASSERT_EQ(Run({"--csv", kInput}).code, 0);
    drive.WriteFile("Corvane/Quillmark.cfg", "[QuillmarkMain]\r\nMDFilesDir=C:\\x\r\n");
    fs::create_symlink(drive.Host("Corvane"), m_io + "/corvane-link");
    auto before = Tree("");
    before.erase("Corvane/Quillmark.log");
    const struct {
        const char* name;
        std::string report;
        const char* said;
    } cases[] = {
        {"a print file", drive.Host(std::string(kVolume) + "/R0000001.md"), "input directory"},
        {"a new file in the input directory", drive.Host(std::string(kVolume) + "/run.md"),
         "input directory"},
        {"the run log", "C:\\Corvane\\Quillmark.log", "run log"},
        {"the run log through a link", m_io + "/corvane-link/Quillmark.log", "run log"},
        {"the CSV index", drive.Host("KvExports/V2001_vellum.csv"), "CSV index"},
        {"the settings file", drive.Host("Corvane/Quillmark.cfg"), "settings file"},
        {"the volume's lock", drive.Host("KvExports/V002001_Quillmark.lock"), "lock"},
        {"in the unknown directory", drive.Host("KvExports/V002001_PDFUnknown/r.jsonl"),
         "output directory"},
        {"a device", "/dev/null", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run({"--report", c.report, kInput});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        auto after = Tree("");
        after.erase("Corvane/Quillmark.log");
        EXPECT_TRUE(after == before) << "a refused report changed the drive";
        EXPECT_EQ(Log().find("{\"record\""), std::string::npos) << "the log was written over";
    }
}

// An earlier report is replaced only by a complete one: a run killed while
// it writes leaves the earlier report as it was and its own records under
// the temporary name, and the next run's report is whole.
TEST_F(OwnFilesTest, AnEarlierReportIsReplacedOnlyByACompleteOne) {
    MakeVolume(2000, 2001, 85);
    const std::string report = m_io + "/run.jsonl";
    std::ofstream(report) << "an earlier report\n";
    RunOptions background;
    background.background = true;
    const pid_t pid = Run({"--report", report, kInput}, background).code;
    // Killed once it has begun to convert.
    AwaitFileLoop();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(ReadAll(report), "an earlier report\n");
    EXPECT_EQ(ReadAll(report + ".partial").find("\"record\":\"end\""), std::string::npos);

    const Result r = Run({"--report", report, kInput});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string text = ReadAll(report);
    EXPECT_EQ(text.rfind("{\"record\":\"start\"", 0), 0u);
    EXPECT_NE(text.find("{\"record\":\"end\""), std::string::npos);
    EXPECT_FALSE(fs::exists(report + ".partial"));
}

// ---- A directory swapped during the run ----

// The input directory exchanged for a link to another directory while the
// run reads it: no output holds the other directory's content, the run
// does not end as a success, and the report's digests are those of the
// bytes the run converted.
TEST_F(OwnFilesTest, AnInputDirectorySwappedDuringTheRunIsNotFollowed) {
    MakeVolume(2000, 2001, 85);
    const std::string other = drive.Host("Other");
    fs::create_directories(other);
    for (const auto& e : fs::directory_iterator(drive.Host(kVolume)))
        std::ofstream(other + "/" + e.path().filename().string())
            << "RUN DATE: 01/02/03 PAGE 1\r\nRUN USER: OTHER\r\nOTHERS CONTENT\r\n";
    const std::string report = m_io + "/swap.jsonl";
    RunOptions background;
    background.background = true;
    const pid_t pid = Run({"--report", report, kInput}, background).code;
    AwaitFileLoop();
    // The swap: the volume's name now holds a link to the other directory.
    const std::string volume = drive.Host(kVolume);
    fs::rename(volume, volume + ".moved");
    fs::create_symlink(other, volume);
    const int code = Wait(pid, 120);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "the run hung";
    for (const fs::path& file : FinalFiles(drive.Host("KvExports/V002001_PDFUnknown")))
        EXPECT_EQ(ReadAll(file.string()).find("OTHERS CONTENT"), std::string::npos) << file;
    for (const fs::path& file : FinalFiles(drive.Host("KvExports/V002001_PDF")))
        EXPECT_EQ(file.filename().string().find("OTHER"), std::string::npos) << file;
}

// ---- Signals, stale locks, empty directories, the drive table ----

// A dropped session (SIGHUP) ends the run as Ctrl-C does: the run log says
// the run stopped, the report has its last record and its skipped files,
// and no lock file is left.
TEST_F(OwnFilesTest, AHangUpEndsTheRunAsAnInterruptDoes) {
    MakeVolume(2000, 2001, 85);
    const std::string report = m_io + "/hup.jsonl";
    RunOptions background;
    background.background = true;
    const pid_t pid = Run({"--report", report, kInput}, background).code;
    AwaitFileLoop();
    kill(pid, SIGHUP);
    EXPECT_EQ(Wait(pid, 60), 130);
    EXPECT_NE(Log().find("Warning, run stopped before the end of the listing!"), std::string::npos);
    const std::string text = ReadAll(report);
    EXPECT_NE(text.find("\"outcome\":\"skipped\""), std::string::npos);
    EXPECT_NE(text.find("{\"record\":\"end\""), std::string::npos);
    EXPECT_FALSE(fs::exists(drive.Host("KvExports/V002001_Quillmark.lock")));
    EXPECT_FALSE(fs::exists(drive.Host("Corvane/Quillmark.lock")));
}

// A lock file that a run of another user left behind refuses the run with
// a text that says it is stale, whose it was and how to clear it.
TEST_F(OwnFilesTest, AStaleLockOfAnotherUserSaysItIsStale) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as nobody";
    MakeVolume(3, 2001, 100);
    OpenDriveToEveryone();
    drive.WriteFile("KvExports/V002001_Quillmark.lock",
                    "process 4242, since 2026/12/01::03:00:00, converting C:\\KvExports\\V002001");
    fs::permissions(drive.Host("KvExports/V002001_Quillmark.lock"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read);
    RunOptions nobody;
    nobody.asNobody = true;
    const Result r = Run({kInput}, nobody);
    EXPECT_EQ(r.code, 5) << r.err;
    for (const char* said : {"stale", "process 4242", "delete it"})
        EXPECT_NE(r.err.find(said), std::string::npos) << said << " in " << r.err;
}

// A directory without print files (the archive's parent, given by mistake)
// and a drive table that cannot be read end with a non-zero status and
// create nothing.
TEST_F(OwnFilesTest, NothingToConvertOrNoUsableDriveTableCreatesNothing) {
    MakeVolume(3, 2001, 100);
    const auto before = Tree("");
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> env;
        int code;
        const char* said;
    } cases[] = {
        {"the archive's parent", "C:\\KvExports", {}, 5, "No print files"},
        {"colons for equals", kInput, {"QUILLMARK_DRIVES=C:/x;E:/y"}, 2, "\"C:/x\""},
        {"commas", kInput, {"QUILLMARK_DRIVES=C=" + drive.Root() + ",E=/y"}, 2, "QUILLMARK_DRIVES"},
        {"an unknown type", kInput, {"QUILLMARK_DRIVES=C=floppy:" + drive.Root()}, 2, "floppy"},
        {"a relative directory", kInput, {"QUILLMARK_DRIVES=C=relative/dir"}, 2, "relative/dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run({c.input}, {}, c.env);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        auto after = Tree("");
        after.erase("Corvane/Quillmark.log"); // the refusal is logged
        auto expected = before;
        expected.erase("Corvane/Quillmark.log");
        EXPECT_TRUE(after == expected) << "a refused run created or changed files";
    }
}

// Text that another account chose reaches the run log and the terminal
// shown, never raw: the contents of a lock file another run holds, and the
// name of a volume directory in a job of several volumes. No line of it
// starts a record of the log or a line of the output, and no escape
// sequence reaches the terminal.
TEST_F(OwnFilesTest, TextAnotherAccountChoseIsNeverShownRaw) {
    MakeVolume(3, 2001, 100);
    const std::string forged = "\n2026/12/18::09:00:00: Completed Processing";
    const struct {
        const char* name;
        std::string text, shown;
    } texts[] = {
        {"a forged log line", "run" + forged, "run\\x0A2026/12/18::09:00:00: Completed Processing"},
        {"a clear-screen sequence", "run\x1b[2J\x1b[H", "run\\x1B[2J\\x1B[H"},
        {"markup and a carriage return", "<b>run</b>\r", "<b>run</b>\\x0D"},
    };
    const auto raw = [&](const std::string& where, const std::string& text) {
        return where.find('\x1b') != std::string::npos || where.find(forged) != std::string::npos ||
               where.find(text) != std::string::npos;
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        COsLock held;
        ASSERT_EQ(held.Acquire("C:\\KvExports\\V002001_Quillmark.lock", t.text), 0);
        const Result r = Run({kInput});
        held.Release();
        EXPECT_EQ(r.code, 6) << r.err;
        for (const std::string& where : {r.err, Log()}) {
            EXPECT_NE(where.find(t.shown), std::string::npos) << where;
            EXPECT_FALSE(raw(where, t.text)) << where;
        }
    }

    // A volume directory named to forge a line and clear the screen (a name
    // holds no slash), given after another.
    const std::string name = "V002002\x1b[2J\nRun 1-1 refused, nothing changed.";
    fs::create_directory(drive.Host("KvExports/" + name));
    for (const auto& entry : fs::directory_iterator(drive.Host(kVolume)))
        fs::copy_file(entry.path(), drive.Host("KvExports/" + name) / entry.path().filename());
    fs::remove(drive.Host("Corvane/Quillmark.log"));
    const Result r = Run({kInput, "C:\\KvExports\\" + name});
    // No output of the run can be named after it (the lock file first): the
    // second volume is refused, and says so with the name shown.
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("Cannot lock the volume: C:\\KvExports\\V002002\\x1B[2J\\x0ARun"),
              std::string::npos)
        << r.err;
    const std::string shown = "V002002\\x1B[2J\\x0ARun 1-1 refused, nothing changed.";
    EXPECT_NE(r.out.find("Volume 2 of 2: C:\\KvExports\\" + shown + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(Log().find(": Begin Processing: C:\\KvExports\\" + shown + "\r\n"), std::string::npos)
        << Log();
    for (const std::string& where : {r.out, r.err, Log()}) {
        EXPECT_FALSE(raw(where, name)) << where;
        EXPECT_EQ(where.find("\nRun 1-1"), std::string::npos) << where;
    }
}

// ---- The dry run and the run agree ----

// Every refusal, made by the dry run and by the run: the same check refuses,
// with the same words, and both end with the same status; the run has made
// no output directory and no CSV index (a link planted at the unknown
// directory once left an empty PDF directory behind).
TEST_F(OwnFilesTest, TheDryRunAndTheRunRefuseAlike) {
    MakeVolume(4, 2001, 60);
    const std::string elsewhere = m_io + "/elsewhere"; // no ttfonts/ here
    fs::create_directory(elsewhere);
    const std::string own = m_io + "/own";
    fs::create_directory(own);
    struct Case {
        const char* name;
        std::function<void()> plant, clear;
        RunOptions options = {};
        std::vector<std::string> args = {};
    };
    COsLock held;
    std::vector<Case> cases = {
        {"volume locked",
         [&] { held.Acquire("C:\\KvExports\\V002001_Quillmark.lock", "process 1, the other run"); },
         [&] { held.Release(); }},
        {"no report font", [] {}, [] {}, RunOptions{elsewhere}},
        {"PDF directory a link",
         [&] { fs::create_symlink(own, drive.Host("KvExports/V002001_PDF")); },
         [&] { fs::remove(drive.Host("KvExports/V002001_PDF")); }},
        {"unknown directory a file",
         [&] { drive.WriteFile("KvExports/V002001_PDFUnknown", "a file"); },
         [&] { fs::remove(drive.Host("KvExports/V002001_PDFUnknown")); }},
        {"unknown directory a link",
         [&] { fs::create_symlink(own, drive.Host("KvExports/V002001_PDFUnknown")); },
         [&] { fs::remove(drive.Host("KvExports/V002001_PDFUnknown")); }},
        {"volume lock a link",
         [&] { fs::create_symlink(own + "/x", drive.Host("KvExports/V002001_Quillmark.lock")); },
         [&] { fs::remove(drive.Host("KvExports/V002001_Quillmark.lock")); }},
        {"no print files",
         [&] {
             fs::rename(drive.Host(kVolume), drive.Host("KvExports/keep"));
             fs::create_directory(drive.Host(kVolume));
         },
         [&] {
             fs::remove_all(drive.Host(kVolume));
             fs::rename(drive.Host("KvExports/keep"), drive.Host(kVolume));
         }},
    };
    // The run's sinks: the CSV index, the report and the manifest.
    const std::string manifest = drive.Host("KvExports/V2001_manifest.sha256");
    const std::string csvPartial = drive.Host("KvExports/V2001_vellum.csv.partial");
    const std::string busy = own + "/busy.jsonl";
    int busyFd = -1;
    cases.push_back({"CSV index's temporary a link",
                     [&] { fs::create_symlink(own + "/x", csvPartial); },
                     [&] { fs::remove(csvPartial); },
                     RunOptions{},
                     {"--csv"}});
    cases.push_back({"a directory at the manifest's name",
                     [&] { fs::create_directory(manifest); },
                     [&] { fs::remove(manifest); },
                     RunOptions{},
                     {"--manifest"}});
    cases.push_back({"manifest's temporary a link",
                     [&] { fs::create_symlink(own + "/x", manifest + ".partial"); },
                     [&] { fs::remove(manifest + ".partial"); },
                     RunOptions{},
                     {"--manifest"}});
    cases.push_back({"report in the input directory",
                     [] {},
                     [] {},
                     RunOptions{},
                     {"--report", "C:\\KvExports\\V002001\\run.jsonl"}});
    cases.push_back({"report in the PDF directory",
                     [] {},
                     [] {},
                     RunOptions{},
                     {"--report", "C:\\KvExports\\V002001_PDF\\run.jsonl"}});
    cases.push_back({"report at the CSV index",
                     [] {},
                     [] {},
                     RunOptions{},
                     {"--csv", "--report", "C:\\KvExports\\V2001_vellum.csv"}});
    cases.push_back({"report a directory",
                     [&] { fs::create_directory(own + "/dir.jsonl"); },
                     [&] { fs::remove(own + "/dir.jsonl"); },
                     RunOptions{},
                     {"--report", own + "/dir.jsonl"}});
    cases.push_back({"report written by another run",
                     [&] {
                         busyFd = open((busy + ".partial").c_str(), O_RDWR | O_CREAT, 0644);
                         ASSERT_EQ(flock(busyFd, LOCK_EX), 0);
                     },
                     [&] {
                         close(busyFd);
                         fs::remove(busy + ".partial");
                     },
                     RunOptions{},
                     {"--report", busy}});
    // Directories where the run writes that another account controls.
    const auto mode = [](const std::string& path, fs::perms perms) {
        fs::permissions(path, perms);
    };
    const fs::perms shared = fs::perms::all; // no sticky bit
    const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    const std::string openDir = m_io + "/open";
    const RunOptions plain;
    cases.push_back({"working directory open to every account",
                     [&] { mode(drive.Host("Corvane"), shared); },
                     [&] { mode(drive.Host("Corvane"), usual); }});
    cases.push_back({"output directories' parent open to every account",
                     [&] { mode(drive.Host("KvExports"), shared); },
                     [&] { mode(drive.Host("KvExports"), usual); }});
    cases.push_back({"report directory open to every account",
                     [&] {
                         fs::create_directory(openDir);
                         mode(openDir, shared);
                     },
                     [&] { fs::remove_all(openDir); },
                     plain,
                     {"--report", openDir + "/run.jsonl"}});
    const std::string pdfDir = drive.Host("KvExports/V002001_PDF");
    const std::string partial = drive.Host("KvExports/V2001_vellum.csv.partial");
    if (geteuid() == 0) {
        cases.push_back({"PDF directory another account's",
                         [&] {
                             fs::create_directory(pdfDir);
                             ASSERT_EQ(chown(pdfDir.c_str(), 65534, 65534), 0);
                         },
                         [&] { fs::remove_all(pdfDir); }});
        cases.push_back({"unknown directory another account's",
                         [&] {
                             const std::string dir = drive.Host("KvExports/V002001_PDFUnknown");
                             fs::create_directory(dir);
                             ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
                         },
                         [&] { fs::remove_all(drive.Host("KvExports/V002001_PDFUnknown")); }});
        cases.push_back({"CSV index's temporary another account's",
                         [&] {
                             drive.WriteFile("KvExports/V2001_vellum.csv.partial", "theirs");
                             ASSERT_EQ(chown(partial.c_str(), 65534, 65534), 0);
                         },
                         [&] { fs::remove(partial); },
                         plain,
                         {"--csv"}});
    }
    if (CanRunAsNobody()) {
        RunOptions nobody;
        nobody.asNobody = true;
        cases.push_back({"PDF directory cannot be made",
                         [&] {
                             OpenDriveToEveryone();
                             fs::permissions(drive.Host("KvExports"), fs::perms::owner_all |
                                                                          fs::perms::others_read |
                                                                          fs::perms::others_exec);
                         },
                         [&] { OpenDriveToEveryone(); }, nobody});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive.Host("KvExports/V002001_PDF"));
        c.plant();
        // A refused run makes nothing: no PDF directory, no CSV index.
        std::error_code ec;
        const bool pdfDirThere = fs::exists(fs::symlink_status(pdfDir, ec));
        const bool partialThere = fs::exists(fs::symlink_status(partial, ec));
        std::vector<std::string> dryArgs = c.args;
        dryArgs.insert(dryArgs.end(), {"--dry-run", kInput});
        const Result dry = Run(dryArgs, c.options);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        std::vector<std::string> runArgs = c.args;
        runArgs.push_back(kInput);
        const Result run = Run(runArgs, c.options);
        EXPECT_EQ(fs::exists(fs::symlink_status(pdfDir, ec)), pdfDirThere);
        EXPECT_EQ(fs::exists(fs::symlink_status(partial, ec)), partialThere);
        c.clear();
        EXPECT_EQ(dry.code, run.code) << dry.out << run.err;
        EXPECT_NE(run.code, 0);
        // The dry run's first refusal and the run's log line after its "Error".
        const size_t refused = dry.out.find(": REFUSED: ");
        ASSERT_NE(refused, std::string::npos) << dry.out;
        const size_t end = dry.out.find('\n', refused);
        const std::string detail = dry.out.substr(refused + 11, end - refused - 11);
        EXPECT_NE(Log().find(" ... " + detail + "\r\n"), std::string::npos)
            << "dry run: " << detail << "\nlog:\n"
            << Log();
    }
}

// ---- A killed run ----

// Runs killed at random moments leave no incomplete file under a final name:
// every PDF, text and copy there is byte for byte what a whole run makes,
// the CSV index and the report are either the earlier ones or absent, and
// the next run, with and without pre-delete, ends clean. So on both ways of
// staging an output: where the file system makes files with no name (the
// killed run leaves no temporary file in the output directories at all),
// with a temporary name renamed into place (what the process's environment
// switch makes every run take, as a file system without them would), and
// with a temporary name linked into place where renames take no flags; on
// one thread, and with outputs written ahead on page threads (--jobs).
TEST_F(OwnFilesTest, AKilledRunLeavesNothingIncompleteUnderAFinalName) {
    MakeVolume(250, 2001, 80);
    // What a whole run makes, as the reference.
    ASSERT_EQ(Run({"--mdf", "--csv", kInput}).code, 0);
    std::map<std::string, std::string> reference;
    for (const char* dir : {"KvExports/V002001_PDF", "KvExports/V002001_PDFUnknown"})
        for (const fs::path& file : FinalFiles(drive.Host(dir)))
            reference[file.filename().string()] = ReadAll(file.string());
    const std::string csv = drive.ReadFile("KvExports/V2001_vellum.csv");
    ASSERT_FALSE(csv.empty());

    std::mt19937 random(20261217);
    const std::string report = m_io + "/killed.jsonl";
    for (const StagingWay& way : kStagingWays) {
        SCOPED_TRACE(way.name);
        const bool unnamed = way.unnamed;
        UseStagingWayInCommands(way);
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            RunOptions background;
            background.background = true;
            // Every other run writes its outputs ahead on page threads.
            std::vector<std::string> args = {"--mdf", "--csv", "--report", report, kInput};
            if (round % 2 == 1) args.insert(args.begin(), {"--jobs", "3"});
            const pid_t pid = Run(args, background).code;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            for (const char* dir : {"KvExports/V002001_PDF", "KvExports/V002001_PDFUnknown"}) {
                for (const fs::path& file : FinalFiles(drive.Host(dir))) {
                    const auto known = reference.find(file.filename().string());
                    ASSERT_NE(known, reference.end()) << file;
                    EXPECT_EQ(ReadAll(file.string()), known->second) << file << " is incomplete";
                }
                if (unnamed) {
                    for (const std::string& name : drive.Entries(dir))
                        EXPECT_FALSE(OsIsStagedName(name.c_str())) << name << " left in " << dir;
                }
            }
            EXPECT_EQ(drive.ReadFile("KvExports/V2001_vellum.csv"), csv)
                << "the earlier index was replaced by an incomplete one";
            if (fs::exists(report)) {
                EXPECT_NE(ReadAll(report).find("{\"record\":\"end\""), std::string::npos);
            }
        }

        // The next run ends clean: without pre-delete it numbers what it
        // finds taken, and every PDF is whole; with pre-delete its outputs
        // are the reference's, and no temporary file is left.
        const Result keep = Run({"--no-predelete", kInput});
        EXPECT_EQ(keep.code, 0) << keep.err;
        for (const fs::path& file : FinalFiles(drive.Host("KvExports/V002001_PDF")))
            if (file.extension() == ".pdf") {
                EXPECT_EQ(RunCommand("qpdf --check '" + file.string() + "' >/dev/null").status, 0)
                    << file;
            }
        const Result clean = Run({"--mdf", "--csv", kInput});
        UseStagingWayInCommands(kStagingWays[0]);
        EXPECT_EQ(clean.code, 0) << clean.err;
        std::map<std::string, std::string> after;
        for (const char* dir : {"KvExports/V002001_PDF", "KvExports/V002001_PDFUnknown"}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(drive.Host(dir), ec))
                after[e.path().filename().string()] = ReadAll(e.path().string());
        }
        EXPECT_TRUE(after == reference) << "the run after the killed ones differs from a whole run";
        EXPECT_EQ(drive.ReadFile("KvExports/V2001_vellum.csv"), csv);
    }
}

// A run killed at a random moment and resumed from its report ends as a
// whole run does: the same outputs byte for byte, the same CSV index, and
// the same report (times, run ids and the deletions of what the killed run
// left after its last record aside), with one job and with two.
TEST_F(OwnFilesTest, AKilledRunResumedFromItsReportEndsAsAWholeRunDoes) {
    MakeVolume(250, 2001, 80);
    const char* outputDirs[] = {"KvExports/V002001_PDF", "KvExports/V002001_PDFUnknown"};
    auto outputs = [&] {
        std::map<std::string, std::string> files;
        for (const char* dir : outputDirs) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(drive.Host(dir), ec))
                files[std::string(dir) + "/" + e.path().filename().string()] =
                    ReadAll(e.path().string());
        }
        return files;
    };
    // The records that say what was made, times and ids masked.
    auto madeRecords = [](const std::string& text) {
        static const std::regex times("\"(started|ended)\":\"[^\"]*\"");
        static const std::regex ids("\"run_id\":\"[^\"]*\"");
        static const std::regex from(",\"resumed_from\":\\{[^}]*\\}");
        static const std::regex counts("\"(deleted|jobs)\":[0-9]+");
        std::string kept;
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = text.substr(at, end - at);
            if (line.rfind("{\"record\":\"deleted\"", 0) == 0) continue;
            line = std::regex_replace(line, times, "\"$1\":\"T\"");
            line = std::regex_replace(line, ids, "\"run_id\":\"R\"");
            line = std::regex_replace(line, from, "");
            kept += std::regex_replace(line, counts, "\"$1\":N") + "\n";
        }
        return kept;
    };
    const std::string whole = m_io + "/whole.jsonl";
    ASSERT_EQ(Run({"--mdf", "--csv", "--report", whole, kInput}).code, 0);
    const auto reference = outputs();
    const std::string csv = drive.ReadFile("KvExports/V2001_vellum.csv");
    const std::string record = madeRecords(ReadAll(whole));
    ASSERT_FALSE(csv.empty());

    std::mt19937 random(20261218);
    const std::string report = m_io + "/resumed.jsonl";
    int resumed = 0;
    for (int round = 0; round < 6; ++round) {
        const std::string jobs = round % 2 == 0 ? "1" : "2";
        SCOPED_TRACE("round " + std::to_string(round) + ", --jobs " + jobs);
        for (const char* dir : outputDirs)
            fs::remove_all(drive.Host(dir));
        fs::remove(drive.Host("KvExports/V2001_vellum.csv"));
        fs::remove(report);
        fs::remove(report + ".partial");
        RunOptions background;
        background.background = true;
        const pid_t pid =
            Run({"--mdf", "--csv", "--jobs", jobs, "--report", report, kInput}, background).code;
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 500));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // Killed too soon: before the run began its report, or between the
        // report's creation and its first record (nothing is on record yet).
        if (!fs::exists(report)) {
            std::error_code none;
            const auto size = fs::file_size(report + ".partial", none);
            if (none || size == 0) continue;
        }
        const Result r =
            Run({"--mdf", "--csv", "--jobs", jobs, "--resume", report, "--report", report, kInput});
        ASSERT_EQ(r.code, 0) << r.err;
        ++resumed;
        EXPECT_TRUE(outputs() == reference)
            << "the resumed run's outputs differ from a whole run's";
        EXPECT_EQ(drive.ReadFile("KvExports/V2001_vellum.csv"), csv);
        EXPECT_EQ(madeRecords(ReadAll(report)), record);
        EXPECT_FALSE(fs::exists(report + ".partial"));
    }
    EXPECT_GE(resumed, 3) << "too few runs were killed after their report began";
}

// A resumed run refuses a report it cannot continue, and changes nothing.
TEST_F(OwnFilesTest, ResumeRefusesWhatItCannotContinue) {
    MakeVolume(6, 2001, 80);
    const std::string report = m_io + "/r.jsonl";
    ASSERT_EQ(Run({"--mdf", "--report", report, kInput}).code, 0);
    std::ofstream(m_io + "/other.jsonl") << "{\"not\":\"a report\"}\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"no report there", {"--mdf", "--resume", m_io + "/none.jsonl"}, "cannot read the report"},
        {"not a report",
         {"--mdf", "--resume", m_io + "/other.jsonl"},
         "no report of quillmark-batch"},
        {"other options", {"--resume", report}, "give them as it had them (--mdf)"},
        {"without --report", {"--mdf", "--resume", report}, "--resume needs --report FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (std::string(c.name) != "without --report")
            args.insert(args.end(), {"--report", m_io + "/new.jsonl"});
        args.push_back(kInput);
        const auto before = ReadAll(report);
        const Result r = Run(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(report), before);
        EXPECT_FALSE(fs::exists(m_io + "/new.jsonl"));
    }

    // An output changed since the report is not taken on trust: its print file
    // is converted again, and the changed file goes on the record as deleted.
    const auto pdfs = FinalFiles(drive.Host("KvExports/V002001_PDF"));
    ASSERT_FALSE(pdfs.empty());
    const fs::path changed = pdfs.front();
    const std::string original = ReadAll(changed.string());
    std::ofstream(changed, std::ios::binary | std::ios::app) << "tampered";
    const Result r = Run({"--mdf", "--resume", report, "--report", report, kInput});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("1 changed since"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(changed.string()), original);
    EXPECT_NE(ReadAll(report).find("{\"record\":\"deleted\""), std::string::npos);

    // A link planted at an output's name, to a copy of the same bytes, is no
    // output of the run: the file is made again, the link's target untouched.
    const std::string copy = m_io + "/copy";
    fs::copy_file(changed, copy);
    fs::remove(changed);
    fs::create_symlink(copy, changed);
    const Result linked = Run({"--mdf", "--resume", report, "--report", report, kInput});
    ASSERT_EQ(linked.code, 0) << linked.err;
    EXPECT_NE(linked.out.find("1 changed since"), std::string::npos) << linked.out;
    EXPECT_FALSE(fs::is_symlink(changed));
    EXPECT_EQ(ReadAll(changed.string()), original);
    EXPECT_EQ(ReadAll(copy), original);
}

} // namespace
