// Tests of quillmark-batch as a process: the command is run the way a script
// runs it, with drive C: mapped to a temporary directory through
// QUILLMARK_DRIVES, and judged by its exit code, what it prints and the files
// that land. The input volumes come from the synthetic print-file generator.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "QuillmarkBuildInfo.h"
#include "generator/PrintFileGen.h"
#include "support/TempDrive.h"

extern char** environ;

namespace fs = std::filesystem;
using quillmark::gen::VolumeOptions;
using quillmark::gen::WriteOptions;
using quillmark::gen::WriteSummary;

namespace {

struct Result {
    int code = -1;
    std::string out; // standard output
    std::string err; // standard error (what the terminal showed, with a pty)
};

struct RunOptions {
    std::string cwd;         // empty: the test's own (the source root, where the font is)
    bool tty = false;        // standard error on a pseudo-terminal
    bool asNobody = false;   // run as the user nobody (setpriv), whom permission bits stop
    bool background = false; // start it and return at once (Result.code is its pid)
};

// True when this test process may start a command as nobody.
bool CanRunAsNobody() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// The command of the build tree under test: QUILLMARK_BINARY_DIR when the
// test runner passes it, else the path the build recorded.
std::string CommandPath() {
    const char* dir = std::getenv("QUILLMARK_BINARY_DIR");
    if (dir && *dir) return std::string(dir) + "/src/app/quillmark-batch";
    return QUILLMARK_BATCH_EXE;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int CountFiles(const fs::path& dir, const std::string& extension) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == extension) ++n;
    return n;
}

class BatchCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drive.MakeDir("Corvane");
        char tmpl[] = "/tmp/quillmark-batch-io-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_io = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_io, ec);
    }

    // A volume of generated reports in C:\KvExports\V00<volume>.
    WriteSummary MakeVolume(int count, int volume = 2001, int knownPct = 85) {
        VolumeOptions options;
        options.count = count;
        options.volume = volume;
        options.knownPct = knownPct;
        options.duplicatePct = 0;
        WriteOptions where;
        where.outDir = drive.Host("KvExports");
        WriteSummary summary;
        std::string error;
        EXPECT_TRUE(quillmark::gen::WriteVolume(options, where, summary, error)) << error;
        return summary;
    }

    // Runs quillmark-batch with args; C: is the test's drive and no other
    // drive is mapped; no font is named but by env (NAME=VALUE entries added).
    Result Run(const std::vector<std::string>& args, const RunOptions& options = {},
               const std::vector<std::string>& env = {}) {
        const std::string batch = CommandPath();
        const std::string command = options.asNobody ? "/usr/bin/setpriv" : batch;
        std::vector<std::string> strings{command};
        if (options.asNobody)
            strings.insert(strings.end(),
                           {"--reuid=nobody", "--regid=nogroup", "--clear-groups", batch});
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("QUILLMARK_DRIVES=", 0) != 0 &&
                std::string(*e).rfind("QUILLMARK_FONT=", 0) != 0)
                envStrings.push_back(*e);
        envStrings.push_back("QUILLMARK_DRIVES=C=" + drive.Root());
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        const std::string outPath = m_io + "/stdout", errPath = m_io + "/stderr";
        Result result;
        int master = -1;
        pid_t pid = options.tty ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
        if (pid < 0) {
            ADD_FAILURE() << "cannot start " << command << ": " << std::strerror(errno);
            return result;
        }
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            if (!options.tty) {
                const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(err, STDERR_FILENO);
                const int in = open("/dev/null", O_RDONLY);
                dup2(in, STDIN_FILENO);
            }
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
            execve(command.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (options.background) {
            result.code = pid;
            return result;
        }
        if (options.tty) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) {
                    result.err.append(buffer, static_cast<size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break; // EIO once the child has closed the terminal
                }
            }
            close(master);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadAll(outPath);
        if (!options.tty) result.err = ReadAll(errPath);
        return result;
    }

    std::string Log() const { return drive.ReadFile("Corvane/Quillmark.log"); }

    // Every file below a directory of the drive: relative path -> bytes.
    std::map<std::string, std::string> Tree(const std::string& rel) const {
        std::map<std::string, std::string> files;
        const fs::path root = drive.Host(rel);
        for (const auto& e : fs::recursive_directory_iterator(root))
            files[fs::relative(e.path(), root).string()] =
                e.is_directory() ? std::string("<dir>") : ReadAll(e.path().string());
        return files;
    }

    // Print files that are listed but cannot be loaded: links to nothing.
    void PutUnloadable(const std::string& volumeRel, int count) {
        fs::create_directories(drive.Host(volumeRel));
        for (int i = 0; i < count; ++i)
            fs::create_symlink(m_io + "/gone",
                               drive.Host(volumeRel + "/X" + std::to_string(i) + ".md"));
    }

    TempDrive drive;
    std::string m_io;
};

// ---- Help and command line ----

TEST_F(BatchCommandTest, HelpExplainsEverySwitchTheOutputsAndTheExitCodes) {
    const Result r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    for (const char* text : {"Usage: quillmark-batch [options] [INPUT_DIR]",
                             "--limit N",
                             "default:\n                  no limit",
                             "--quiet",
                             "--no-limit",
                             "--mdf",
                             "--csv",
                             "--no-predelete",
                             "INPUT_DIR_PDF",
                             "INPUT_DIR_PDFUnknown",
                             "Quillmark.log",
                             "_vellum.csv",
                             "Quillmark.cfg",
                             "Exit status:",
                             "  0 ",
                             "  1 ",
                             "  2 ",
                             "  3 ",
                             "  4 ",
                             "  5 ",
                             "  6 "})
        EXPECT_NE(r.out.find(text), std::string::npos) << "help lacks: " << text;
    // Where the report font is looked for.
    for (const char* text :
         {"--font PATH", "QUILLMARK_FONT", "ttfonts/22815_LCOUR.ttf below the current",
          "/usr/share/quillmark for /usr/bin/quillmark-batch"})
        EXPECT_NE(r.out.find(text), std::string::npos) << "help lacks: " << text;
    EXPECT_FALSE(drive.Exists("Corvane/Quillmark.log"));

    const Result version = Run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("quillmark-batch ") + QuillmarkVersion + "\n");
}

TEST_F(BatchCommandTest, WrongCommandLinesExitWithTwoAndTouchNothing) {
    MakeVolume(3);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus", "C:\\KvExports\\V002001"}, "unknown option '--bogus'"},
        {{"C:\\KvExports\\V002001", "--limit"}, "--limit needs a number"},
        {{"--limit", "12x", "C:\\KvExports\\V002001"}, "'12x' is not a valid integer"},
        {{"--limit=", "C:\\KvExports\\V002001"}, "'' is not a valid integer"},
        {{"C:\\KvExports\\V002001", "--jobs"}, "--jobs needs a number"},
        {{"--jobs=0", "C:\\KvExports\\V002001"}, "'0' is not a number of jobs from 1 to 64"},
        {{"--jobs", "65", "C:\\KvExports\\V002001"}, "'65' is not a number of jobs"},
        {{"C:\\KvExports\\V002001", "C:\\KvExports"}, "only one INPUT_DIR"},
        {{""}, "INPUT_DIR is empty"},
        {{"/no-drive-maps-this/V002001"}, "no drive letter is mapped"},
        {{"C:\\KvExports\\V002001", "--font"}, "--font needs the path of a font file"},
        {{"--font=", "C:\\KvExports\\V002001"}, "--font needs the path of a font file"},
        {{"--font", "/no-such-dir/x.ttf", "C:\\KvExports\\V002001"},
         "the font file '/no-such-dir/x.ttf' named by --font does not exist"},
        {{"--font", "/tmp", "C:\\KvExports\\V002001"},
         "the font file '/tmp' named by --font is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(drive.Exists("KvExports/V002001_PDF"));
        EXPECT_FALSE(drive.Exists("Corvane/Quillmark.log"));
    }
}

// ---- A whole run ----

TEST_F(BatchCommandTest, CompletedRunPrintsTheStatusTextAndCountersAndLogsIt) {
    const WriteSummary volume = MakeVolume(20);
    ASSERT_GT(volume.known, 0);
    ASSERT_GT(volume.unknown, 0);

    const Result r = Run({"--csv", "--mdf", drive.Host("KvExports/V002001")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, ""); // not a terminal: no progress bar, no notes

    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(^Files processed: 20, Elapsed time: \d+ \(seconds\)\n)")))
        << r.out;
    for (const std::string& line : std::vector<std::string>{
             "Expected Files: 510309\n",
             "Reformatted Files: " + std::to_string(volume.known) + "\n",
             "Unknown: " + std::to_string(volume.unknown) + "\n", "Failed Files: 0\n",
             // Each place as a drive path and the host path it stands for.
             "PDF files output: C:\\KvExports\\V002001_PDF (" +
                 drive.Host("KvExports/V002001_PDF") + ")\n",
             "Unknown PDF: C:\\KvExports\\V002001_PDFUnknown (" +
                 drive.Host("KvExports/V002001_PDFUnknown") + ")\n",
             "CSV index: C:\\KvExports\\V2001_vellum.csv (" +
                 drive.Host("KvExports/V2001_vellum.csv") + ")\n",
             "Run log: C:\\Corvane\\Quillmark.log (" + drive.Host("Corvane/Quillmark.log") + ")\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nMax Line Length: [1-9]\d*\n)")));

    const fs::path pdfDir = drive.Host("KvExports/V002001_PDF");
    EXPECT_EQ(CountFiles(pdfDir, ".pdf"), volume.known);
    EXPECT_EQ(CountFiles(pdfDir, ".mdf"), volume.known);
    EXPECT_EQ(CountFiles(drive.Host("KvExports/V002001_PDFUnknown"), ".md"), volume.unknown);
    const std::string csv = drive.ReadFile("KvExports/V2001_vellum.csv");
    EXPECT_EQ(Occurrences(csv, "\r\n"), volume.known);

    const std::string log = Log();
    EXPECT_NE(log.find(": Begin Processing: C:\\KvExports\\V002001\r\n"), std::string::npos);
    EXPECT_NE(log.find(": Files Processed: 20\r\n"), std::string::npos);
    EXPECT_NE(log.find(": Completed Processing\r\n\r\n"), std::string::npos);
}

// Every way of naming the same directory converts the same volume into the
// same drive-path outputs.
TEST_F(BatchCommandTest, InputDirectoryAsDrivePathOrHostPath) {
    MakeVolume(4);
    fs::create_directory_symlink(drive.Host("KvExports"), m_io + "/link");
    const std::string forms[] = {
        drive.Host("KvExports/V002001"),
        drive.Host("KvExports/V002001/"),
        drive.Host("KvExports/./V002001"),
        m_io + "/link/V002001", // outside every drive, but it resolves into C:
        "C:\\KvExports\\V002001",
        "C:\\KvExports\\V002001\\",
        "C:/KvExports/V002001",
    };
    for (const std::string& input : forms) {
        SCOPED_TRACE(input);
        fs::remove_all(drive.Host("KvExports/V002001_PDF"));
        const Result r = Run({"--csv", input});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Files processed: 4, ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\nPDF files output: C:\\KvExports\\V002001_PDF ("), std::string::npos)
            << r.out;
        EXPECT_TRUE(drive.Exists("KvExports/V2001_vellum.csv"));
        EXPECT_FALSE(drive.Exists("KvExports/V002001/_PDF"));
    }
}

// The switches reach the run: limit, .mdf, CSV and pre-delete, with page
// threads too.
TEST_F(BatchCommandTest, SwitchesMirrorTheWindow) {
    const WriteSummary volume = MakeVolume(12, 2001, 100);
    ASSERT_EQ(volume.known, 12);
    const struct {
        std::vector<std::string> args;
        int processed;
        bool mdf, csv, staleKept;
    } cases[] = {
        {{}, 12, false, false, false},
        {{"--limit", "5"}, 5, false, false, false},
        {{"--limit=0"}, 1, false, false, false}, // checked after the file
        {{"--limit", "5", "--no-limit"}, 12, false, false, false},
        {{"--mdf", "--csv", "--no-predelete"}, 12, true, true, true},
        {{"--jobs", "2", "--limit=5", "--mdf"}, 5, true, false, false},
        {{"--jobs=3", "--csv"}, 12, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove_all(drive.Host("KvExports/V002001_PDF"));
        fs::remove(drive.Host("KvExports/V2001_vellum.csv"));
        drive.WriteFile("KvExports/V002001_PDF/stale.txt", "left from an earlier run");

        std::vector<std::string> args = c.args;
        args.push_back("C:\\KvExports\\V002001");
        const Result r = Run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Files processed: " + std::to_string(c.processed) + ", ", 0), 0u)
            << r.out;
        const fs::path pdfDir = drive.Host("KvExports/V002001_PDF");
        EXPECT_EQ(CountFiles(pdfDir, ".pdf"), c.processed);
        EXPECT_EQ(CountFiles(pdfDir, ".mdf"), c.mdf ? c.processed : 0);
        EXPECT_EQ(drive.Exists("KvExports/V2001_vellum.csv"), c.csv);
        EXPECT_EQ(drive.Exists("KvExports/V002001_PDF/stale.txt"), c.staleKept);
    }
}

// ---- Working directory and remembered input directory ----

TEST_F(BatchCommandTest, WithoutWorkingDirectoryTheRunGoesOnUnloggedAndSaysSoOnce) {
    fs::remove_all(drive.Host("Corvane"));
    MakeVolume(3);

    const Result r = Run({drive.Host("KvExports/V002001")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Occurrences(r.err, "!Error - C:\\Corvane not found!"), 1) << r.err;
    EXPECT_EQ(Occurrences(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(r.out.rfind("Files processed: 3, ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Run log:"), std::string::npos);
    EXPECT_FALSE(drive.Exists("Corvane"));
    EXPECT_TRUE(drive.Exists("KvExports/V002001_PDF"));
}

TEST_F(BatchCommandTest, WithoutInputDirectoryTheRememberedOneIsUsed) {
    MakeVolume(3);
    const std::string section = "[QuillmarkMain]\r\n";
    const struct {
        const char* name;
        bool workDir;
        std::string settings; // empty: no settings file
        int code;
        const char* message; // on standard error
    } cases[] = {
        {"remembered", true, section + "MDFilesDir=C:\\KvExports\\V002001\r\n", 0, ""},
        {"remembered but gone", true, section + "MDFilesDir=C:\\KvExports\\V009999\r\n", 2,
         "the remembered input directory C:\\KvExports\\V009999 no longer exists"},
        {"nothing remembered", true, section, 2,
         "no INPUT_DIR given, and none is remembered in C:\\Corvane\\Quillmark.cfg"},
        {"no settings file", true, "", 2, "none is remembered"},
        {"no working directory", false, "", 2, "no settings file to remember one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive.Host("Corvane"));
        fs::remove_all(drive.Host("KvExports/V002001_PDF"));
        if (c.workDir) drive.MakeDir("Corvane");
        if (!c.settings.empty()) drive.WriteFile("Corvane/Quillmark.cfg", c.settings);

        const Result r = Run({});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(drive.Exists("KvExports/V002001_PDF"), c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(r.out.rfind("Files processed: 3, ", 0), 0u) << r.out;
        }
    }
    // A remembered directory that is gone is forgotten, as the window does.
    EXPECT_EQ(drive.ReadFile("Corvane/Quillmark.cfg").find("V009999"), std::string::npos);
}

// ---- Runs that end early ----

TEST_F(BatchCommandTest, InputDirectoryNotFoundExitsWithTwo) {
    const Result r = Run({"C:\\KvExports\\V002001"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Input directory not found??? C:\\KvExports\\V002001"), std::string::npos)
        << r.err;
    EXPECT_NE(Log().find(": Error, input directory not found?\r\n"), std::string::npos);
    EXPECT_FALSE(drive.Exists("KvExports"));
}

TEST_F(BatchCommandTest, VolumeWithoutExpectedFilesExitsWithThreeAndConvertsNothing) {
    MakeVolume(3, 3000);
    const Result r = Run({"C:\\KvExports\\V003000"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "Warning, no *.md files found in the input dircory?\n");
    EXPECT_NE(r.err.find("no files are expected for volume 3000"), std::string::npos) << r.err;
    EXPECT_FALSE(drive.Exists("KvExports/V003000_PDF"));
    EXPECT_NE(Log().find(": Warning, no *.md files found in input directory.\r\n"),
              std::string::npos);
}

// The command converts every file unless asked for a limit; a limit that
// stops a run with files left says so, with the expected count it used.
TEST_F(BatchCommandTest, EveryFileByDefaultAndALimitThatStopsARunSaysSo) {
    MakeVolume(1005);
    const struct {
        std::vector<std::string> args;
        int processed;
        bool stopped; // files were left
    } cases[] = {
        {{}, 1005, false},
        {{"--limit", "3"}, 3, true},
        {{"--limit", "1005"}, 1005, false},
        {{"--limit", "2000"}, 1005, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[1]);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        std::vector<std::string> args = c.args;
        args.push_back("C:\\KvExports\\V002001");
        const Result r = Run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Files processed: " + std::to_string(c.processed) + ", ", 0), 0u)
            << r.out;
        const bool said = r.out.find("\nStopped at the limit of 3 files; files are left "
                                     "unconverted") != std::string::npos;
        EXPECT_EQ(said, c.stopped) << r.out;
        EXPECT_EQ(Log().find("Warning, limit of 3 files reached, files left unconverted!") !=
                      std::string::npos,
                  c.stopped);
        if (c.stopped) {
            EXPECT_NE(r.out.find("\nExpected Files: 3\n"), std::string::npos);
        }
    }
    // --quiet: nothing on standard output; the exit status tells.
    const Result quiet = Run({"--quiet", "C:\\KvExports\\V002001"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// The tenth file that fails ends the run with exit code 1; the totals are
// still printed.
TEST_F(BatchCommandTest, TenthFailedFileExitsWithOne) {
    PutUnloadable("KvExports/V002001", 14);
    const Result r = Run({"C:\\KvExports\\V002001"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out.rfind("Files processed: 10, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nFailed Files: 10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Quitting ... too many errors! Look in log!"), std::string::npos);
    EXPECT_NE(Log().find(": Quitting, too many errors!\r\n"), std::string::npos);
}

// A run that completes with failed files is no success: exit code 4, and the
// status text, standard error and the log all say so.
TEST_F(BatchCommandTest, FilesThatFailMakeACompletedRunExitWithFour) {
    MakeVolume(6);
    PutUnloadable("KvExports/V002001", 2);
    const Result r = Run({"C:\\KvExports\\V002001"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.out.find(" -- 2 files failed! Look in log!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nFailed Files: 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("2 files failed"), std::string::npos) << r.err;
    EXPECT_NE(Log().find(": Warning, 2 files failed!"), std::string::npos) << Log();
}

// A run that cannot do its work is refused with exit code 5 before it
// touches anything: the outputs of an earlier run (PDFs and CSV index) stay.
TEST_F(BatchCommandTest, ARefusedRunExitsWithFiveAndChangesNothing) {
    MakeVolume(8);
    ASSERT_EQ(Run({"--csv", "C:\\KvExports\\V002001"}).code, 0);
    const fs::path noFont = m_io + "/elsewhere";
    fs::create_directory(noFont);
    const auto earlier = Tree("KvExports");
    ASSERT_TRUE(earlier.count("V2001_vellum.csv"));

    struct Case {
        const char* name;
        RunOptions options;
        const char* said;   // on standard error
        const char* logged; // in the run log (when it can be written)
    };
    std::vector<Case> cases = {
        {"no report font",
         {noFont.string()},
         "Report font not found",
         "cannot load the report font"},
    };
    if (CanRunAsNobody()) {
        // nobody may go everywhere the run goes, but may not list the volume.
        for (const std::string& dir : {drive.Root(), m_io})
            fs::permissions(dir, fs::perms::all, fs::perm_options::add);
        for (const auto& e : fs::recursive_directory_iterator(drive.Root()))
            fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(drive.Host("KvExports/V002001"), fs::perms::owner_all);
        RunOptions nobody;
        nobody.asNobody = true;
        cases.push_back({"the input directory cannot be listed", nobody,
                         "Cannot read the input directory", "cannot list input directory"});
    } else {
        std::printf("  listing case skipped: needs root and setpriv to run as nobody\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        const Result r = Run({"--csv", "C:\\KvExports\\V002001"}, c.options);
        EXPECT_EQ(r.code, 5) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_TRUE(Tree("KvExports") == earlier) << "a refused run changed the outputs";
    }
}

// Two runs over one volume, or from one working directory, never run at
// once: the second is refused with exit code 6, names the run that holds the
// lock, and changes nothing; the first converts as if it were alone.
TEST_F(BatchCommandTest, ASecondRunWhileOneIsUnderWayExitsWithSix) {
    MakeVolume(1500);
    MakeVolume(5, 2002);
    const struct {
        const char* name;
        const char* input;
        const char* said;
    } cases[] = {
        {"same volume", "C:\\KvExports\\V002001", "Another run is"},
        {"same working directory", "C:\\KvExports\\V002002", "Another run is under way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive.Host("KvExports/V002001_PDF"));
        fs::remove_all(drive.Host("KvExports/V002001_PDFUnknown"));
        RunOptions background;
        background.background = true;
        const pid_t first = Run({"--no-limit", "C:\\KvExports\\V002001"}, background).code;
        ASSERT_GT(first, 0);
        // The first run holds both locks once its volume's lock file is there.
        for (int i = 0; i < 5000 && !drive.Exists("KvExports/V002001_Quillmark.lock"); ++i)
            usleep(1000);
        const auto before = Tree("KvExports/V002002");
        const Result second = Run({c.input});
        int status = 0;
        while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_EQ(second.code, 6) << second.err;
        EXPECT_NE(second.err.find(c.said), std::string::npos) << second.err;
        EXPECT_NE(second.err.find("process " + std::to_string(first)), std::string::npos)
            << second.err;
        EXPECT_TRUE(Tree("KvExports/V002002") == before);
        EXPECT_FALSE(drive.Exists("KvExports/V002002_PDF"));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The first run filed every report once: no "_2" twin of a second run.
        for (const auto& [name, bytes] : Tree("KvExports/V002001_PDF"))
            EXPECT_EQ(name.find("_2.pdf"), std::string::npos) << name;
        EXPECT_FALSE(drive.Exists("KvExports/V002001_Quillmark.lock"));
        EXPECT_FALSE(drive.Exists("Corvane/Quillmark.lock"));
    }
}

// ---- Progress ----

TEST_F(BatchCommandTest, ProgressBarOnATerminalOnly) {
    MakeVolume(6, 2001, 50);
    const Result r = Run({"C:\\KvExports\\V002001"}, {"", true});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(\[[#-]+\] 6/510309 files, known \d+, unknown \d+, [0-9.]+ files/s)")))
        << r.err;
    EXPECT_EQ(r.out.rfind("Files processed: 6, ", 0), 0u) << r.out;
    // Off a terminal standard error stays empty (see the completed run above).
}

// ---- The report font ----

// The font is found below the current directory, or named with --font or
// QUILLMARK_FONT from anywhere; a copy of the same bytes under another name
// gives the same PDFs byte for byte. A font named in vain stops the command
// before anything is touched, and --font wins over QUILLMARK_FONT.
TEST_F(BatchCommandTest, ReportFontFromTheCurrentDirectoryOrNamedGivesTheSamePdfs) {
    MakeVolume(8, 2001, 100);
    const std::string elsewhere = m_io + "/elsewhere", copy = m_io + "/fonts/other-name.ttf";
    fs::create_directories(elsewhere);
    fs::create_directories(m_io + "/fonts");
    fs::copy_file("ttfonts/22815_LCOUR.ttf", copy);
    const std::string missing = m_io + "/fonts/missing.ttf";

    const auto pdfs = [&] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : fs::directory_iterator(drive.Host("KvExports/V002001_PDF")))
            files.emplace_back(entry.path().filename().string(), ReadAll(entry.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    };
    const Result first = Run({"C:\\KvExports\\V002001"});
    ASSERT_EQ(first.code, 0) << first.err;
    const auto reference = pdfs();
    ASSERT_EQ(reference.size(), 8u);

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
        const char* message;
    } cases[] = {
        {"--font from another directory", {"--font", copy}, {}, 0, ""},
        {"QUILLMARK_FONT from another directory", {}, {"QUILLMARK_FONT=" + copy}, 0, ""},
        {"--font before a missing QUILLMARK_FONT",
         {"--font=" + copy},
         {"QUILLMARK_FONT=" + missing},
         0,
         ""},
        {"missing QUILLMARK_FONT",
         {},
         {"QUILLMARK_FONT=" + missing},
         2,
         "named by QUILLMARK_FONT does not exist"},
        {"missing --font before a good QUILLMARK_FONT",
         {"--font", missing},
         {"QUILLMARK_FONT=" + copy},
         2,
         "named by --font does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive.Host("KvExports/V002001_PDF"));
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        std::vector<std::string> args = c.args;
        args.push_back("C:\\KvExports\\V002001");
        const Result r = Run(args, {elsewhere, false}, c.env);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(pdfs() == reference) << "PDFs differ from those made with ttfonts/";
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(drive.Exists("KvExports/V002001_PDF"));
            EXPECT_FALSE(drive.Exists("Corvane/Quillmark.log"));
        }
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

} // namespace
