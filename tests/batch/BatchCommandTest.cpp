// Tests of quillmark-batch as a process: the command is run the way a script
// runs it, with drive C: mapped to a temporary directory through
// QUILLMARK_DRIVES, and judged by its exit code, what it prints and the files
// that land. The input volumes come from the synthetic print-file generator.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Volumes.h"
#include "support/DamagedFiles.h"
#include "QuillmarkBuildInfo.h"
#include "os/OsLock.h"

#include "batch/BatchFixture.h"
#include "support/RunCommand.h"

using namespace batchtest;

namespace {

class BatchCommandTest : public BatchFixture {};

// ---- Help and command line ----

TEST_F(BatchCommandTest, HelpExplainsEverySwitchTheOutputsAndTheExitCodes) {
    const Result r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    for (const char* text : {"Usage: quillmark-batch [options] [INPUT_DIR...]",
                             "--wait SECONDS",
                             "{volume}",
                             "the highest of their runs'",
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
                             "  6 ",
                             "--report FILE",
                             "known|unknown|failed|skipped",
                             "\\u00XX",
                             "--dry-run",
                             "Check NAME: REFUSED"})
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

// The options and the exit statuses are each known in one place (the
// options table, the list of exit statuses): --help prints them, and the
// manual page made from it and the README's table say the same.
TEST_F(BatchCommandTest, OptionsAndExitStatusesReadAlikeInTheHelpTheManualPageAndTheReadme) {
    const Result help = Run({"--help"});
    ASSERT_EQ(help.code, 0);
    const auto collapsed = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '`') continue;
            const bool space = c == ' ' || c == '\n' || c == '\t';
            if (space && (out.empty() || out.back() == ' ')) continue;
            out += space ? ' ' : c;
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    };
    // The help's rows: "  <status>  <meaning>", the meaning wrapped below.
    std::map<std::string, std::string> helpRows;
    const size_t from = help.out.find("Exit status:\n");
    const size_t to = help.out.find("With several INPUT_DIRs", from);
    ASSERT_NE(from, std::string::npos);
    std::istringstream rows(help.out.substr(from, to - from));
    std::string status;
    for (std::string line; std::getline(rows, line);) {
        if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && std::isdigit(line[2])) {
            status = line.substr(2, line.find(' ', 2) - 2);
            helpRows[status] = line.substr(7);
        } else if (!status.empty()) {
            helpRows[status] += " " + line;
        }
    }
    for (auto& [code, meaning] : helpRows)
        meaning = collapsed(meaning);
    EXPECT_EQ(helpRows.size(), 8u);

    // The README's table of the run's exit statuses.
    const std::string readme = ReadAll("README.md");
    const size_t table = readme.find("The exit status tells a script how the run ended");
    ASSERT_NE(table, std::string::npos);
    std::map<std::string, std::string> readmeRows;
    std::istringstream lines(readme.substr(readme.find("| status | meaning |", table)));
    std::getline(lines, status); // the heading
    std::getline(lines, status); // its rule
    for (std::string line; std::getline(lines, line) && line.rfind("| ", 0) == 0;) {
        const size_t bar = line.find(" | ", 2);
        readmeRows[line.substr(2, bar - 2)] =
            collapsed(line.substr(bar + 3, line.size() - bar - 3 - 2));
    }
    EXPECT_EQ(readmeRows, helpRows);

    // Every option the help lists is in the README and in the manual page.
    std::vector<std::string> options;
    std::istringstream helpLines(help.out);
    for (std::string line; std::getline(helpLines, line);)
        if (line.rfind("  --", 0) == 0)
            options.push_back(line.substr(2, line.find_first_of(" ,", 2) - 2));
    EXPECT_GE(options.size(), 20u);
    const fs::path page = fs::path(CommandPath()).parent_path().parent_path().parent_path() /
                          "packaging" / "quillmark-batch.1.gz";
    std::string manual;
    if (fs::exists(page)) {
        const Command text = RunCommand("zcat " + ShellQuoted(page.string()));
        // Roff's minus signs and quotes as the reader sees them.
        manual = std::regex_replace(text.output, std::regex(R"(\\-)"), "-");
        manual = std::regex_replace(manual, std::regex(R"(\\\(dq)"), "\"");
        manual = std::regex_replace(manual, std::regex(R"(\\f[BIR])"), "");
        std::string body;
        std::istringstream roff(manual);
        for (std::string line; std::getline(roff, line);)
            if (line.empty() || line[0] != '.') body += line + "\n";
        manual = collapsed(body);
    } else {
        std::printf("  manual page not built (no help2man): %s\n", page.c_str());
    }
    for (const std::string& option : options) {
        EXPECT_NE(readme.find(option), std::string::npos) << "README lacks " << option;
        if (!manual.empty()) {
            EXPECT_NE(manual.find(option), std::string::npos) << "manual page lacks " << option;
        }
    }
    if (manual.empty()) return;
    for (const auto& [code, meaning] : helpRows)
        EXPECT_NE(manual.find(meaning), std::string::npos)
            << "manual page lacks exit status " << code << ": " << meaning;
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
        {{"--report", "/tmp/r.jsonl", "C:\\KvExports\\V002001", "C:\\KvExports\\V002002"},
         "with several INPUT_DIRs, --report FILE must hold {volume}"},
        {{"--report", "/tmp/{volume}.jsonl", "C:\\KvExports\\V002001", "/srv/V002001/"},
         "would share the report /tmp/V002001.jsonl"},
        {{"--wait", "-1", "C:\\KvExports\\V002001"}, "'-1' is not a number of seconds"},
        {{"--wait=86401", "C:\\KvExports\\V002001"}, "from 0 to 86400 for --wait"},
        {{"C:\\KvExports\\V002001", "--wait"}, "--wait needs a number of seconds"},
        {{""}, "INPUT_DIR is empty"},
        {{"/no-drive-maps-this/V002001"}, "no drive letter is mapped"},
        {{"C:\\KvExports\\V002001", "--font"}, "--font needs the path of a font file"},
        {{"--font=", "C:\\KvExports\\V002001"}, "--font needs the path of a font file"},
        {{"--font", "/no-such-dir/x.ttf", "C:\\KvExports\\V002001"},
         "the font file '/no-such-dir/x.ttf' named by --font does not exist"},
        {{"--font", "/tmp", "C:\\KvExports\\V002001"},
         "the font file '/tmp' named by --font is a directory"},
        // Options of the other mode, and options that do not go together,
        // are named, each of them.
        {{"--verify", "/tmp/r.jsonl", "--resume", "/tmp/x.jsonl"},
         "--verify REPORT runs no conversion: --resume does not go with it"},
        {{"--verify", "/tmp/r.jsonl", "--mdf"},
         "--verify REPORT runs no conversion: --mdf does not go with it (it takes only --jobs "
         "N, --quiet, --outputs-only and --drives FILE)"},
        {{"--outputs-only", "C:\\KvExports\\V002001"},
         "--outputs-only is an option of --verify REPORT"},
        {{"--resume", "/tmp/x.jsonl", "--report", "/tmp/r.jsonl", "--dry-run",
          "C:\\KvExports\\V002001"},
         "--resume and --dry-run do not go together"},
        {{"--resume", "/tmp/x.jsonl", "C:\\KvExports\\V002001"}, "--resume needs --report FILE"},
        {{"--mdf=yes", "C:\\KvExports\\V002001"}, "unknown option '--mdf=yes'"},
        {{"C:\\KvExports\\V002001", "--report"}, "--report needs the path of the report file"},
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

// A damaged font (each case of the table: libharu's loader wrote past its
// arrays, divided by zero or copied gigabytes on them) or a FIFO named as the
// font is refused before anything is touched, with the usage status and what
// is wrong, whether the option or the environment names it.
TEST_F(BatchCommandTest, DamagedFontOrFifoExitsWithTwoAndTouchesNothing) {
    MakeVolume(3);
    const std::string font = damaged::ReadAll("ttfonts/22815_LCOUR.ttf");
    struct Case {
        std::string name, path, message;
    };
    std::vector<Case> cases;
    for (const damaged::Case& c : damaged::FontCases()) {
        const std::string file = "fonts/" + std::string(c.name) + ".ttf";
        drive.WriteFile(file, damaged::Damaged(c, font));
        cases.push_back({c.name, drive.Host(file), c.message});
    }
    const std::string fifo = drive.Host("fonts/fifo.ttf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({"a FIFO", fifo, "is a FIFO, not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool byOption : {true, false}) {
            const Result r =
                byOption ? Run({"--font", c.path, "C:\\KvExports\\V002001"})
                         : Run({"C:\\KvExports\\V002001"}, {}, {"QUILLMARK_FONT=" + c.path});
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(byOption ? "named by --font" : "named by QUILLMARK_FONT"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(drive.Exists("KvExports/V002001_PDF"));
            EXPECT_FALSE(drive.Exists("Corvane/Quillmark.log"));
        }
    }
}

// A font found below the current directory that another user could have
// planted (the program started in a shared directory) is passed by: the run
// goes on with the installed font, or without one, and the dry run and the
// run log say which file was passed by and why.
TEST_F(BatchCommandTest, PlantedFontBelowTheCurrentDirectoryIsPassedBy) {
    MakeVolume(3);
    const fs::path shared = drive.Host("shared");
    fs::create_directories(shared / "ttfonts");
    fs::copy_file("ttfonts/22815_LCOUR.ttf", shared / "ttfonts" / "22815_LCOUR.ttf");
    ASSERT_EQ(chmod((shared / "ttfonts").c_str(), 0777), 0); // anyone may put a font there
    const Result dry = Run({"--dry-run", "C:\\KvExports\\V002001"}, {shared.string(), false});
    EXPECT_NE(dry.out.find("Passed by: the font file ttfonts/22815_LCOUR.ttf found in the "
                           "current directory was passed by: it"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("ttfonts is writable by others"), std::string::npos) << dry.out;
    const Result run = Run({"C:\\KvExports\\V002001"}, {shared.string(), false});
    const std::string log = drive.ReadFile("Corvane/Quillmark.log");
    EXPECT_NE(log.find("Passed by: the font file ttfonts/22815_LCOUR.ttf"), std::string::npos)
        << log;
    // The build tree's program has no installed font: without one the run
    // is refused, and the writer's relative default, the very file passed
    // by, is not loaded instead.
    EXPECT_EQ(run.code, 5) << run.err;
    EXPECT_NE(run.err.find("in the current directory was passed by (its directory"),
              std::string::npos)
        << run.err;
    EXPECT_NE(dry.out.find("Check report font: REFUSED"), std::string::npos) << dry.out;
    EXPECT_FALSE(drive.Exists("KvExports/V002001_PDF"));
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
        r.out, std::regex(R"(^Files processed: 20, Elapsed time: \d+ \(seconds\))"
                          R"(( -- Lines not (drawn|converted): \d+ in \d+ reports?)*\n)")))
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
// threads too. A limit that stops a run with files left says so in the
// summary and the log, with the expected count it used; one that the
// listing's end meets says nothing.
TEST_F(BatchCommandTest, SwitchesMirrorTheWindow) {
    const WriteSummary volume = MakeVolume(12, 2001, 100);
    ASSERT_EQ(volume.known, 12);
    const struct {
        std::vector<std::string> args;
        int processed;
        bool mdf, csv, staleKept;
        int stoppedAt; // the limit that left files unconverted; -1: none did
    } cases[] = {
        {{}, 12, false, false, false, -1},
        {{"--limit", "5"}, 5, false, false, false, 5},
        {{"--limit=0"}, 1, false, false, false, 0}, // checked after the file
        {{"--limit", "12"}, 12, false, false, false, -1},
        {{"--limit", "5", "--no-limit"}, 12, false, false, false, -1},
        {{"--mdf", "--csv", "--no-predelete"}, 12, true, true, true, -1},
        {{"--jobs", "2", "--limit=5", "--mdf"}, 5, true, false, false, 5},
        {{"--jobs=3", "--csv"}, 12, false, true, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove_all(drive.Host("KvExports/V002001_PDF"));
        fs::remove(drive.Host("KvExports/V2001_vellum.csv"));
        fs::remove(drive.Host("Corvane/Quillmark.log"));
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

        const bool stopped = c.stoppedAt >= 0;
        const std::string limit = std::to_string(c.stoppedAt);
        EXPECT_EQ(r.out.find("\nStopped at the limit of " + limit +
                             " files; files are left unconverted") != std::string::npos,
                  stopped)
            << r.out;
        EXPECT_EQ(Log().find("Warning, limit of " + limit +
                             " files reached, files left unconverted!") != std::string::npos,
                  stopped);
        if (stopped) {
            EXPECT_NE(r.out.find("\nExpected Files: " + limit + "\n"), std::string::npos);
        }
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

// A volume the table does not list converts nothing, and the log says why:
// not "no *.md files" when there are some. --expected N gives its count.
TEST_F(BatchCommandTest, VolumeWithoutExpectedFilesExitsWithThreeUnlessItsCountIsGiven) {
    MakeVolume(3, 3000);
    drive.MakeDir("KvExports/V003001");
    const Result r = Run({"C:\\KvExports\\V003000"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "Warning, no *.md files found in the input dircory?\n");
    EXPECT_NE(r.err.find("no files are expected for volume 3000"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--expected N"), std::string::npos) << r.err;
    EXPECT_FALSE(drive.Exists("KvExports/V003000_PDF"));
    EXPECT_NE(Log().find(": Warning, volume 3000 is not in the volume table: no files are "
                         "expected, nothing converted.\r\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("no *.md files found"), std::string::npos) << Log();
    // Without print files the log says so, as before.
    EXPECT_EQ(Run({"C:\\KvExports\\V003001"}).code, 3);
    EXPECT_NE(Log().find(": Warning, no *.md files found in input directory.\r\n"),
              std::string::npos);

    const std::string report = m_io + "/r.jsonl";
    const Result given = Run({"--expected", "50", "--report", report, "C:\\KvExports\\V003000"});
    EXPECT_EQ(given.code, 0) << given.err;
    EXPECT_NE(given.out.find("Expected Files: 50\n"), std::string::npos) << given.out;
    EXPECT_EQ(given.out.rfind("Files processed: 3, ", 0), 0u) << given.out;
    EXPECT_NE(Log().find(": Expected files: 50, as given (volume 3000 is not in the volume "
                         "table)\r\n"),
              std::string::npos)
        << Log();
    const std::string first = ReadAll(report).substr(0, ReadAll(report).find('\n'));
    EXPECT_NE(first.find(",\"volume\":3000,\"expected\":50,\"expected_from\":\"--expected\","),
              std::string::npos)
        << first;

    for (const char* bad : {"0", "-3", "x"}) {
        const Result r = Run({"--expected", bad, "C:\\KvExports\\V003000"});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("for --expected"), std::string::npos) << r.err;
    }
}

// The dry run shows the volume table's count, and which drive table it
// used, whether or not the directory is there.
TEST_F(BatchCommandTest, DryRunShowsTheVolumeTableAndTheDriveTable) {
    const Result missing = Run({"--dry-run", "C:\\KvExports\\V002003"});
    EXPECT_EQ(missing.code, 2);
    for (const char* line : {"Drive table: QUILLMARK_DRIVES\n", "Volume: 2003\n",
                             "Volume table: 35363 files\n", "Expected Files: 35363\n"})
        EXPECT_NE(missing.out.find(line), std::string::npos) << line << missing.out;

    MakeVolume(2, 3000);
    const Result given = Run({"--dry-run", "--expected", "7", "C:\\KvExports\\V003000"});
    EXPECT_EQ(given.code, 0) << given.out;
    for (const char* line : {"Volume table: volume 3000 not listed\n",
                             "Expected Files given: 7 (--expected)\n", "Expected Files: 7\n"})
        EXPECT_NE(given.out.find(line), std::string::npos) << line << given.out;
}

// Unlike the window, whose limit starts at 1000, the command converts every
// file unless it is asked for a limit. --quiet leaves standard output empty.
TEST_F(BatchCommandTest, EveryFileByDefaultAndQuietPrintsNothing) {
    MakeVolume(1005);
    const Result r = Run({"C:\\KvExports\\V002001"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Files processed: 1005, ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Stopped at the limit"), std::string::npos) << r.out;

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
    EXPECT_NE(r.out.find(" -- 2 files failed! Look in log!"), std::string::npos) << r.out;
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
        OpenDriveToEveryone();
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

// ---- The --report file ----

namespace report {

// The JSON string that starts at text[at] (its opening quote), decoded to
// the bytes it stands for; at moves past its closing quote. \u00XX stands
// for the byte XX, as the report writes ANSI bytes.
std::string ReadString(const std::string& text, size_t& at) {
    EXPECT_EQ(text[at], '"');
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            out += text[at];
            continue;
        }
        const char e = text[++at];
        if (e == 'u') {
            EXPECT_EQ(text.substr(at + 1, 2), "00") << text;
            out += static_cast<char>(std::stoi(text.substr(at + 3, 2), nullptr, 16));
            at += 4;
        } else {
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
    }
    ++at;
    return out;
}

// A string field's value, "null" for null, or the digits of a number; the
// first occurrence of the key after `from`.
std::string Value(const std::string& line, const std::string& key, size_t from = 0) {
    size_t at = line.find("\"" + key + "\":", from);
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 3;
    if (line[at] == '"') return ReadString(line, at);
    size_t end = at;
    while (end < line.size() && line[end] != ',' && line[end] != '}' && line[end] != ']')
        ++end;
    return line.substr(at, end - at);
}

struct Record {
    std::string input, host, outcome, sha256, osCode, osText;
    std::vector<std::pair<std::string, std::string>> outputs; // drive path, digest
};

Record Parse(const std::string& line) {
    Record r;
    r.input = Value(line, "input");
    r.host = Value(line, "host");
    r.outcome = Value(line, "outcome");
    r.sha256 = Value(line, "sha256");
    r.osCode = Value(line, "os_code");
    r.osText = Value(line, "os_text");
    size_t at = line.find("\"outputs\":[");
    EXPECT_NE(at, std::string::npos) << line;
    while (at != std::string::npos && (at = line.find("{\"path\":", at)) != std::string::npos) {
        r.outputs.emplace_back(Value(line, "path", at), Value(line, "sha256", at));
        ++at;
    }
    EXPECT_EQ(line.back(), '}') << line;
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "the report does not end with a whole line";
    return lines;
}

// The records of the files in a report, between its first record (the run
// that wrote it) and its last (counts and exit status), which are checked,
// and after the records of the files that pre-delete removed, which are
// counted.
std::vector<std::string> FileRecords(const std::string& text, int exitStatus) {
    std::vector<std::string> lines = Lines(text);
    EXPECT_GE(lines.size(), 2u) << text;
    if (lines.size() < 2) return {};
    const std::string first = lines.front(), last = lines.back();
    EXPECT_EQ(first.rfind("{\"record\":\"start\",\"program\":\"quillmark-batch\",", 0), 0u)
        << first;
    EXPECT_NE(first.find(",\"pdf\":\"PDF-1.3\",\"pdfa\":false"), std::string::npos) << first;
    for (const char* key :
         {"format", "version", "started", "input", "host", "drives", "options", "font"})
        EXPECT_NE(Value(first, key), "<missing>") << key << " in " << first;
    EXPECT_EQ(last.rfind("{\"record\":\"end\",", 0), 0u) << last;
    EXPECT_EQ(Value(last, "exit_status"), std::to_string(exitStatus)) << last;
    EXPECT_NE(Value(last, "ended"), "<missing>") << last;
    lines.erase(lines.begin());
    lines.pop_back();
    size_t deleted = 0;
    while (deleted < lines.size() && lines[deleted].rfind("{\"record\":\"deleted\",", 0) == 0)
        ++deleted;
    EXPECT_EQ(Value(last, "deleted"), std::to_string(deleted)) << last;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(deleted));
    std::map<std::string, int> counts;
    for (const std::string& line : lines)
        ++counts[Value(line, "outcome")];
    for (const char* outcome : {"known", "unknown", "failed", "skipped"})
        EXPECT_EQ(Value(last, outcome), std::to_string(counts[outcome]))
            << outcome << " in " << last;
    return lines;
}

// The report of a refused run: its first record and its last, which names
// the check that refused it and why; no record of a file.
void ExpectRefused(const std::string& text, int exitStatus, const std::string& check) {
    EXPECT_TRUE(FileRecords(text, exitStatus).empty()) << text;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Value(lines.back(), "check", lines.back().find("\"refused\":{")), check) << text;
    EXPECT_NE(Value(lines.back(), "reason"), "<missing>") << text;
}

// SHA-256 of a host file, from libcrypto.
std::string Sha256Of(const std::string& path) {
    const std::string bytes = ReadAll(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

} // namespace report

// Every print file of a run with failures has one record, in listing order,
// with one thread and with three: the same records. The digests are those of
// the files on disk, a name with an apostrophe and ANSI bytes (a backslash is
// in every path) comes back byte for byte from its JSON, and a name that no
// Windows path can hold (a quote, a control character) is failed unread.
TEST_F(BatchCommandTest, ReportAccountsForEveryFileWithItsDigestsForOneAndThreeJobs) {
    const WriteSummary volume = MakeVolume(9, 2001, 70);
    ASSERT_GT(volume.unknown, 0);
    PutUnloadable("KvExports/V002001", 2);
    const std::string ansi = "R\xE9sum\xE9 'x'.md";
    fs::rename(drive.Host("KvExports/V002001/R0000002.md"),
               drive.Host("KvExports/V002001/" + ansi));
    const std::string hostile = "Q\"uote\xE9\x01.md";
    fs::copy_file(drive.Host("KvExports/V002001/" + ansi),
                  drive.Host("KvExports/V002001/" + hostile));

    std::vector<std::string> reference;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string path = m_io + "/report-" + jobs + ".jsonl";
        const Result r = Run(
            {"--report", path, "--jobs", jobs, "--mdf", "--no-limit", "C:\\KvExports\\V002001"});
        EXPECT_EQ(r.code, 4) << r.err;
        const std::string text = ReadAll(path);
        for (const char c : text)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "raw byte in the report";
        const std::vector<std::string> lines = report::FileRecords(text, 4);
        ASSERT_EQ(lines.size(), 12u) << text;

        std::map<std::string, int> outcomes;
        std::vector<std::string> inputs;
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            const report::Record rec = report::Parse(line);
            inputs.push_back(rec.input);
            ++outcomes[rec.outcome];
            ASSERT_EQ(rec.input.rfind("C:\\KvExports\\V002001\\", 0), 0u);
            const std::string name = rec.input.substr(std::strlen("C:\\KvExports\\V002001\\"));
            EXPECT_EQ(rec.host, drive.Host("KvExports/V002001/" + name));
            if (rec.outcome == "failed") {
                EXPECT_EQ(rec.sha256, "null"); // never read
                if (name == hostile) {
                    EXPECT_EQ(rec.osCode, "109");
                    EXPECT_EQ(rec.osText, "Os: Invalid path name");
                } else {
                    EXPECT_NE(rec.osCode, "<missing>"); // a link to nothing
                }
                EXPECT_TRUE(rec.outputs.empty());
                continue;
            }
            EXPECT_EQ(rec.sha256, report::Sha256Of(rec.host));
            EXPECT_EQ(rec.osCode, "<missing>");
            // known: PDF and .mdf; unknown: .md and .mdf copies, and a PDF
            // for a longer report.
            ASSERT_GE(rec.outputs.size(), 2u);
            for (const auto& [output, digest] : rec.outputs) {
                std::string rel = output.substr(3);
                std::replace(rel.begin(), rel.end(), '\\', '/');
                EXPECT_TRUE(drive.Exists(rel)) << output;
                EXPECT_EQ(digest, report::Sha256Of(drive.Host(rel))) << output;
            }
            if (rec.outcome == "unknown") {
                EXPECT_EQ(report::Sha256Of(drive.Host("KvExports/V002001_PDFUnknown/" + name)),
                          rec.sha256);
            }
        }
        EXPECT_EQ(outcomes["known"], volume.known);
        EXPECT_EQ(outcomes["unknown"], volume.unknown);
        EXPECT_EQ(outcomes["failed"], 3);
        for (const std::string& name : {hostile, ansi})
            EXPECT_NE(std::find(inputs.begin(), inputs.end(), "C:\\KvExports\\V002001\\" + name),
                      inputs.end())
                << name;
        if (reference.empty())
            reference = lines;
        else
            EXPECT_EQ(lines, reference) << "records differ between one job and three";
    }
}

// What a page does not show is on the record: the raw lines after the end
// of a report (an empty line ends it), the lines beyond the page's last, an
// unknown report's copy that holds the print file only up to its end; and
// every entry of the input directory that is not a print file.
TEST_F(BatchCommandTest, ReportSaysWhatAPageDoesNotShowAndWhatIsNoPrintFile) {
    namespace gen = quillmark::gen;
    auto lines = [](int count) {
        gen::ReportSpec shape;
        for (int i = 0; i < count; ++i)
            shape.body.emplace_back("RESULT LINE " + std::to_string(i + 1));
        return shape;
    };
    // Raw lines after the first empty one.
    auto linesAfterEnd = [](const std::string& bytes) {
        const size_t end = bytes.find("\r\n\r\n");
        int count = 0;
        for (size_t at = end + 4; at < bytes.size(); at = bytes.find("\r\n", at) + 2)
            ++count;
        return count;
    };
    drive.MakeDir("KvExports/V002001/OLD");
    gen::ReportSpec cut = lines(23);
    cut.emptyLineAfter = 11;
    const gen::Report a = gen::BuildReport(cut);
    const gen::Report b = gen::BuildReport(lines(80));
    gen::ReportSpec firstEmpty = lines(30);
    firstEmpty.emptyLineAfter = 0;
    const gen::Report c = gen::BuildReport(firstEmpty);
    for (const auto& [name, bytes] : std::map<std::string, std::string>{{"A.md", a.bytes},
                                                                        {"B.md", b.bytes},
                                                                        {"C.md", c.bytes},
                                                                        {"R9000001.txt", "notes"},
                                                                        {"R9000002.MD", b.bytes}})
        std::ofstream(drive.Host("KvExports/V002001/" + name), std::ios::binary) << bytes;

    const std::string path = m_io + "/report.jsonl";
    const Result r = Run({"--report", path, "--no-limit", "C:\\KvExports\\V002001"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> byName;
    for (const std::string& line : report::FileRecords(ReadAll(path), 0))
        byName[report::Value(line, "input").substr(std::strlen("C:\\KvExports\\V002001\\"))] = line;
    ASSERT_EQ(byName.size(), 6u);

    EXPECT_EQ(report::Value(byName["A.md"], "lines_not_converted"),
              std::to_string(linesAfterEnd(a.bytes)));
    EXPECT_EQ(report::Value(byName["A.md"], "lines_not_drawn"), "0");
    // 80 lines and the header's do not fit a Letter page of 60 lines.
    const int textLines = static_cast<int>(b.truth.lines.size()) + 1;
    EXPECT_EQ(report::Value(byName["B.md"], "lines_not_drawn"), std::to_string(textLines - 60));
    EXPECT_EQ(report::Value(byName["B.md"], "lines_not_converted"), "0");
    // C's first line is empty: its copy holds that line alone, and says so.
    EXPECT_EQ(report::Value(byName["C.md"], "outcome"), "unknown");
    EXPECT_EQ(report::Value(byName["C.md"], "lines_not_converted"),
              std::to_string(linesAfterEnd("\r\n" + c.bytes)));
    EXPECT_EQ(drive.ReadFile("KvExports/V002001_PDFUnknown/C.md"), "\r\n");
    EXPECT_NE(
        byName["C.md"].find("C.md\",\"sha256\":\"" +
                            report::Sha256Of(drive.Host("KvExports/V002001_PDFUnknown/C.md")) +
                            "\",\"partial\":true}"),
        std::string::npos)
        << byName["C.md"];
    EXPECT_EQ(byName["A.md"].find("\"partial\""), std::string::npos);
    for (const char* other : {"R9000001.txt", "R9000002.MD", "OLD"}) {
        EXPECT_EQ(report::Value(byName[other], "outcome"), "not a print file") << other;
        EXPECT_EQ(report::Value(byName[other], "sha256"), "null") << other;
    }
    EXPECT_EQ(report::Value(byName["OLD"], "directory"), "true");
    EXPECT_EQ(report::Value(byName["R9000001.txt"], "directory"), "<missing>");
    EXPECT_NE(ReadAll(path).find("\"skipped\":0,\"not_a_print_file\":3,"), std::string::npos);
    // The files of the input directory are left as they were.
    EXPECT_EQ(drive.ReadFile("KvExports/V002001/R9000001.txt"), "notes");

    // The summary, the status text and the run log say the same as the
    // report: the totals, and one log line for each report that lost lines.
    int notDrawn = 0, notConverted = 0, notDrawnReports = 0, notConvertedReports = 0;
    std::vector<std::string> perReport; // the log's lines
    for (const char* name : {"A.md", "B.md", "C.md"}) {
        const int drawn = std::stoi(report::Value(byName[name], "lines_not_drawn"));
        const int converted = std::stoi(report::Value(byName[name], "lines_not_converted"));
        notDrawn += drawn;
        notConverted += converted;
        notDrawnReports += drawn > 0;
        notConvertedReports += converted > 0;
        perReport.push_back("Warning, lines left out: " + std::to_string(drawn) + " not drawn, " +
                            std::to_string(converted) + " not converted: C:\\KvExports\\V002001\\" +
                            name + "\r");
    }
    ASSERT_EQ(notDrawnReports, 1);
    ASSERT_EQ(notConvertedReports, 2);
    const std::string drawnText = "Lines not drawn: " + std::to_string(notDrawn) + " in 1 report";
    const std::string convertedText =
        "Lines not converted: " + std::to_string(notConverted) + " in 2 reports";
    EXPECT_NE(r.out.find("\n" + drawnText + "\n" + convertedText + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" -- " + drawnText + " -- " + convertedText + "\n"), std::string::npos)
        << r.out;
    const std::string log = drive.ReadFile("Corvane/Quillmark.log");
    std::vector<std::string> logged;
    for (size_t at = log.find(": Warning, lines left out: "); at != std::string::npos;
         at = log.find(": Warning, lines left out: ", at + 1))
        logged.push_back(log.substr(at + 2, log.find('\n', at) - at - 2));
    std::sort(logged.begin(), logged.end());
    std::sort(perReport.begin(), perReport.end());
    EXPECT_EQ(logged, perReport);
    EXPECT_NE(log.find(": Warning, lines not drawn: " + std::to_string(notDrawn) + " in 1 report,"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": Warning, lines not converted: " + std::to_string(notConverted) +
                       " in 2 reports,"),
              std::string::npos)
        << log;
}

// A run that ends early (the tenth failure, the limit) still accounts for
// every print file it listed: the ones it did not take are "skipped", with
// no digest, since the run never read them.
TEST_F(BatchCommandTest, ReportOfARunThatEndsEarlyNamesTheFilesItDidNotTake) {
    const struct {
        const char* name;
        int generated, unloadable;
        std::vector<std::string> args;
        int code;
        std::map<std::string, int> outcomes;
    } cases[] = {
        {"tenth failure", 0, 14, {}, 1, {{"failed", 10}, {"skipped", 4}}},
        // Files read ahead by the page threads and never filed are skipped too.
        {"tenth failure with page threads",
         0,
         14,
         {"--jobs=3"},
         1,
         {{"failed", 10}, {"skipped", 4}}},
        {"limit", 6, 0, {"--limit", "2"}, 0, {{"known", 2}, {"skipped", 4}}},
        {"limit with page threads",
         6,
         0,
         {"--limit=2", "--jobs=3"},
         0,
         {{"known", 2}, {"skipped", 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive.Host("KvExports"));
        if (c.generated > 0) {
            const WriteSummary volume = MakeVolume(c.generated, 2001, 100);
            ASSERT_EQ(volume.known, c.generated);
        }
        if (c.unloadable > 0) PutUnloadable("KvExports/V002001", c.unloadable);
        const std::string path = m_io + "/report.jsonl";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", path, "C:\\KvExports\\V002001"});
        const Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << r.err;

        std::map<std::string, int> outcomes;
        std::set<std::string> inputs;
        bool skippedSeen = false;
        for (const std::string& line : report::FileRecords(ReadAll(path), c.code)) {
            SCOPED_TRACE(line);
            const report::Record rec = report::Parse(line);
            ++outcomes[rec.outcome];
            EXPECT_TRUE(inputs.insert(rec.input).second) << "two records of one file";
            // The filed files come first, in listing order; the skipped ones after.
            if (rec.outcome == "skipped") {
                skippedSeen = true;
                EXPECT_TRUE(rec.outputs.empty());
                EXPECT_EQ(rec.sha256, "null"); // the run never read it
            } else {
                EXPECT_FALSE(skippedSeen);
            }
        }
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

// A report that cannot be written is refused before the run touches
// anything; a run refused later leaves an earlier report as it was (and no
// new one); a write that fails during the run makes it exit with 4.
TEST_F(BatchCommandTest, AReportThatCannotBeWrittenIsRefusedOrSaid) {
    MakeVolume(4, 2001, 100);
    ASSERT_EQ(Run({"C:\\KvExports\\V002001"}).code, 0);
    const auto earlier = Tree("KvExports");
    const std::string elsewhere = m_io + "/elsewhere";
    fs::create_directory(elsewhere);
    const std::string kept = m_io + "/kept.jsonl";
    std::ofstream(kept) << "an earlier report\n";

    const struct {
        const char* name;
        std::string report;
        std::string cwd;
        int code;
        const char* said;
    } cases[] = {
        {"directory missing", m_io + "/no-such-dir/r.jsonl", "", 2, "cannot write the report"},
        {"a directory", m_io, "", 2, "is not a regular file"},
        {"in the PDF directory", drive.Host("KvExports/V002001_PDF/r.jsonl"), "", 2,
         "which the run empties"},
        {"in the PDF directory as a drive path", "C:\\KvExports\\V002001_PDF\\r.jsonl", "", 2,
         "which the run empties"},
        {"refused run, new report", m_io + "/new.jsonl", elsewhere, 5, "Report font not found"},
        {"refused run, earlier report", kept, elsewhere, 5, "Report font not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run({"--report", c.report, "C:\\KvExports\\V002001"}, {c.cwd});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(Tree("KvExports") == earlier) << "a refused run changed the outputs";
    }
    // A refused run is on the record; an earlier report stays the record of
    // the outputs the refused run did not touch, and its report goes beside.
    report::ExpectRefused(ReadAll(m_io + "/new.jsonl"), 5, "report font");
    EXPECT_EQ(ReadAll(kept), "an earlier report\n");
    report::ExpectRefused(ReadAll(kept + ".refused"), 5, "report font");
    EXPECT_FALSE(fs::exists(m_io + "/new.jsonl.partial"));

    // The temporary report of a run still under way is neither removed nor
    // written: the other run is refused with 6, and writes no report.
    const std::string busy = m_io + "/busy.jsonl";
    const int held = open((busy + ".partial").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "{\"record\":\"start\"}\n", 19), 19);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const Result refused = Run({"--report", busy, "C:\\KvExports\\V002001"});
    EXPECT_EQ(refused.code, 6) << refused.err;
    EXPECT_NE(refused.err.find("another run is writing the report " + busy), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadAll(busy + ".partial"), "{\"record\":\"start\"}\n");
    EXPECT_FALSE(fs::exists(busy));
    EXPECT_TRUE(Tree("KvExports") == earlier);
    // Once that run has gone, its leftover is a killed run's, and replaced.
    close(held);
    EXPECT_EQ(Run({"--report", busy, "C:\\KvExports\\V002001"}).code, 0);
    EXPECT_EQ(report::FileRecords(ReadAll(busy), 0).size(), 4u);

    // A drive path goes where its drive is mapped.
    const Result onDrive = Run({"--report", "C:\\Corvane\\r.jsonl", "C:\\KvExports\\V002001"});
    EXPECT_EQ(onDrive.code, 0) << onDrive.err;
    EXPECT_EQ(report::FileRecords(drive.ReadFile("Corvane/r.jsonl"), 0).size(), 4u);
}

// The report's "host" is the host's path as the host spells it: a UTF-8
// name as UTF-8 text (a script hands it to sha256sum as it is); a name that
// is no UTF-8 escaped as the drive path is, and marked.
TEST_F(BatchCommandTest, ReportWritesHostPathsAsTheHostSpellsThem) {
    struct Case {
        const char* what;
        std::string dir; // below C:
        std::string locale;
        bool utf8;
    } cases[] = {
        {"UTF-8 name", "R\xc3\xb6ntgen Archiv", "LC_ALL=C.UTF-8", true},
        {"UTF-8 name, C locale", "R\xc3\xb6ntgen Archiv", "LC_ALL=C", true},
        {"Latin-1 name", "R\xf6ntgen Archiv", "LC_ALL=C.UTF-8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeOptions options;
        options.count = 2;
        options.volume = 2001;
        WriteOptions where;
        where.outDir = drive.Host(c.dir);
        WriteSummary summary;
        std::string error;
        ASSERT_TRUE(quillmark::gen::WriteVolume(options, where, summary, error)) << error;

        const std::string path = m_io + "/host.jsonl";
        const Result r = Run({"--report", path, drive.Host(c.dir + "/V002001")}, {}, {c.locale});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string text = ReadAll(path);
        const std::vector<std::string> lines = report::Lines(text);
        ASSERT_EQ(lines.size(), 4u) << text;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            const std::string host = report::Value(line, "host");
            EXPECT_EQ(host.rfind(drive.Host(c.dir + "/V002001"), 0), 0u) << line;
            EXPECT_TRUE(fs::exists(host)) << host;
            if (c.utf8) {
                EXPECT_NE(line.find("\"host\":\"" + drive.Host(c.dir)), std::string::npos) << line;
                EXPECT_EQ(line.find("host_encoding"), std::string::npos) << line;
            } else {
                EXPECT_NE(line.find("R\\u00f6ntgen Archiv"), std::string::npos) << line;
                EXPECT_NE(line.find(",\"host_encoding\":\"latin1\""), std::string::npos) << line;
            }
            // The drive path keeps its rule: bytes above 0x7F as \u00XX.
            EXPECT_NE(line.find("\"input\":\"C:\\\\R\\u00"), std::string::npos) << line;
        }
        fs::remove_all(drive.Host(c.dir));
    }
}

// ---- --dry-run ----

// A dry run tells what the run would do and changes nothing on disk: not the
// outputs, not the run log, no lock or probe file, not a remembered
// directory that is gone.
// ---- Several volumes, and waiting for another run ----

// The local date, as the command writes a report's {date}.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// A night's job: every volume a run of its own, one after the other, each
// with its report, a refused one's too; the job goes on after a refusal and
// ends with the highest status. Each run's lines in the run log carry its id.
TEST_F(BatchCommandTest, SeveralVolumesRunInTurnEachOnTheRecord) {
    MakeVolume(6, 2001);
    MakeVolume(4, 2002);
    MakeVolume(3, 3000); // not in the volume table
    struct Volume {
        const char* name;
        int code;
        const char* refusedBy; // nullptr: converted
        size_t files;
    };
    const struct {
        const char* name;
        std::vector<Volume> volumes;
        int code;
    } jobs[] = {
        {"all converted", {{"V002001", 0, nullptr, 6}, {"V002002", 0, nullptr, 4}}, 0},
        {"one not exported tonight",
         {{"V002001", 0, nullptr, 6},
          {"V002009", 2, "input directory", 0},
          {"V002002", 0, nullptr, 4}},
         2},
        {"one the volume table does not list",
         {{"V003000", 3, "expected files", 0}, {"V002002", 0, nullptr, 4}},
         3},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.name);
        for (const auto& entry : fs::directory_iterator(m_io))
            if (entry.path().extension() == ".jsonl") fs::remove(entry.path());
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        std::vector<std::string> args{"--quiet", "--report", m_io + "/{volume}-{date}.jsonl"};
        for (const Volume& v : job.volumes)
            args.push_back(std::string("C:\\KvExports\\") + v.name);
        const std::string date = Today();
        const Result r = Run(args);
        EXPECT_EQ(r.code, job.code) << r.err;
        EXPECT_EQ(r.out, "");
        for (const Volume& v : job.volumes) {
            SCOPED_TRACE(v.name);
            const std::string text = ReadAll(m_io + "/" + v.name + "-" + date + ".jsonl");
            if (v.refusedBy)
                report::ExpectRefused(text, v.code, v.refusedBy);
            else
                EXPECT_EQ(report::FileRecords(text, v.code).size(), v.files);
        }
        // Every run that began has a block of its own, its id on the first
        // line after "Begin Processing" and on its last.
        const std::string log = Log();
        const std::regex begun(
            "Begin Processing: ([^\r]*)\r\n[^\r]*: Run ([0-9]+-[0-9]+), process ");
        std::set<std::string> ids;
        for (std::sregex_iterator m(log.begin(), log.end(), begun), end; m != end; ++m) {
            const std::string id = (*m)[2];
            ids.insert(id);
            const bool listed = (*m)[1] != "C:\\KvExports\\V003000";
            EXPECT_NE(log.find(": Run " + id +
                               (listed ? " ended.\r\n" : " ended, nothing converted.\r\n")),
                      std::string::npos)
                << id << "\n"
                << log;
        }
        size_t began = 0;
        for (const Volume& v : job.volumes)
            began += std::string(v.name) != "V002009";
        EXPECT_EQ(ids.size(), began) << log;
    }

    // Not quiet: which volume runs, and the statuses at the end.
    const Result told = Run({"C:\\KvExports\\V002001", "C:\\KvExports\\V002009"});
    EXPECT_EQ(told.code, 2);
    EXPECT_NE(told.out.find("Volume 1 of 2: C:\\KvExports\\V002001\n"), std::string::npos)
        << told.out;
    EXPECT_NE(told.out.find("Volume 2 of 2: C:\\KvExports\\V002009\n"), std::string::npos)
        << told.out;
    EXPECT_NE(told.out.find("Exit statuses: C:\\KvExports\\V002001 0, C:\\KvExports\\V002009 2; "
                            "the job's: 2\n"),
              std::string::npos)
        << told.out;
}

// --wait: a run that finds another holding its volume's lock waits for it,
// and runs once it is free; a wait that ends with the lock still held is
// refused as a run without --wait is, with 6, logged and on the record.
TEST_F(BatchCommandTest, WaitForAnotherRunsLockOrStillExitWithSix) {
    MakeVolume(5);
    const std::string report = m_io + "/r.jsonl";
    COsLock held;
    ASSERT_EQ(held.Acquire("C:\\KvExports\\V002001_Quillmark.lock", "process 1, the other run"), 0);

    const Result expired = Run({"--wait", "1", "--report", report, "C:\\KvExports\\V002001"});
    EXPECT_EQ(expired.code, 6) << expired.err;
    EXPECT_NE(expired.err.find("waiting up to 1 seconds"), std::string::npos) << expired.err;
    EXPECT_NE(expired.err.find("Another run is converting this volume (process 1, the other run)"),
              std::string::npos)
        << expired.err;
    report::ExpectRefused(ReadAll(report), 6, "volume lock");
    EXPECT_FALSE(drive.Exists("KvExports/V002001_PDF"));
    const std::smatch refusedId = [&] {
        std::smatch m;
        const std::string log = Log();
        static const std::regex id(": Run ([0-9]+-1) refused, nothing changed\\.\r\n");
        std::regex_search(log, m, id);
        return m;
    }();
    EXPECT_FALSE(refusedId.empty()) << Log();

    // The other run ends while this one waits.
    fs::remove(report);
    std::thread other([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        held.Release();
    });
    const Result waited =
        Run({"--wait", "60", "--quiet", "--report", report, "C:\\KvExports\\V002001"});
    other.join();
    EXPECT_EQ(waited.code, 0) << waited.err;
    EXPECT_EQ(waited.err, "") << "--quiet says nothing of the wait";
    EXPECT_EQ(report::FileRecords(ReadAll(report), 0).size(), 5u);
    EXPECT_NE(ReadAll(report).find("\"wait\":60"), std::string::npos);
}

TEST_F(BatchCommandTest, DryRunTellsWhatARunWouldDoAndChangesNothing) {
    const WriteSummary volume = MakeVolume(8, 2001, 50);
    ASSERT_GT(volume.unknown, 0);
    ASSERT_EQ(Run({"--csv", "--mdf", "C:\\KvExports\\V002001"}).code, 0);
    drive.WriteFile("KvExports/V002001_PDF/stale.txt", "left from an earlier run");
    drive.WriteFile("Corvane/Quillmark.cfg", "[QuillmarkMain]\r\nMDFilesDir=C:\\Gone\r\n");
    const int pdfDirFiles = 2 * volume.known + 1;
    const int unknownDirFiles = static_cast<int>(
        std::distance(fs::directory_iterator(drive.Host("KvExports/V002001_PDFUnknown")), {}));
    const auto before = Tree("");

    const Result r = Run({"--dry-run", "--csv", "--limit", "5", "C:\\KvExports\\V002001"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& line : std::vector<std::string>{
             "Dry run: nothing is written\n", "Print files (*.md): 8\n", "Would convert: 5\n",
             "Expected Files: 5\n",
             "Pre-delete PDF directory: " + std::to_string(pdfDirFiles) + " files\n",
             "Pre-delete unknown directory: " + std::to_string(unknownDirFiles) + " files\n",
             "PDF files output: C:\\KvExports\\V002001_PDF\n",
             "Unknown PDF: C:\\KvExports\\V002001_PDFUnknown\n",
             "CSV index: C:\\KvExports\\V2001_vellum.csv\n",
             "Run log: C:\\Corvane\\Quillmark.log\n",
             "Check volume lock: ok: ", "Check report font: ok: ",
             "Check PDF directory: ok: dir: C:\\KvExports\\V002001_PDF, writable\n",
             "Result: the run would start (exit status 0)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << r.out;
    EXPECT_EQ(r.out.find("REFUSED"), std::string::npos) << r.out;
    // Root's "ok" is no word on a service's rights: the dry run says so.
    EXPECT_EQ(r.out.find("Note: checked as root") != std::string::npos, geteuid() == 0) << r.out;
    if (CanRunAsNobody()) {
        OpenDriveToEveryone();
        RunOptions nobody;
        nobody.asNobody = true;
        const Result asNobody = Run({"--dry-run", "C:\\KvExports\\V002001"}, nobody);
        EXPECT_EQ(asNobody.out.find("Note: checked as root"), std::string::npos) << asNobody.out;
    }

    const Result off = Run({"--dry-run", "--no-predelete", "C:\\KvExports\\V002001"});
    EXPECT_EQ(off.code, 0) << off.err;
    EXPECT_NE(off.out.find("Pre-delete: off\n"), std::string::npos) << off.out;
    EXPECT_EQ(off.out.find("CSV index:"), std::string::npos) << off.out;

    const Result gone = Run({"--dry-run"});
    EXPECT_EQ(gone.code, 2) << gone.err;
    EXPECT_TRUE(Tree("") == before) << "a dry run changed the drive";
}

// A dry run exits with the status the run would start with, and names the
// check that would refuse it.
TEST_F(BatchCommandTest, DryRunExitsWithTheStatusTheRunWouldStartWith) {
    MakeVolume(3);
    MakeVolume(2, 3000);
    const std::string elsewhere = m_io + "/elsewhere";
    fs::create_directory(elsewhere);
    // Another run's hold on the volume, taken by this process.
    COsLock held;
    ASSERT_EQ(held.Acquire("C:\\KvExports\\V002001_Quillmark.lock", "process 1, the other run"), 0);

    struct Case {
        const char* name;
        std::string input;
        RunOptions options;
        int code;
        const char* said;
    };
    std::vector<Case> cases = {
        {"volume locked",
         "C:\\KvExports\\V002001",
         {},
         6,
         "Check volume lock: REFUSED: lock: C:\\KvExports\\V002001_Quillmark.lock, held by process "
         "1, "
         "the other run\n"},
        {"no report font", "C:\\KvExports\\V002001", {elsewhere}, 6, "Check report font: REFUSED"},
        {"input directory missing",
         "C:\\KvExports\\V002009",
         {},
         2,
         "Check input directory: REFUSED: C:\\KvExports\\V002009 (not found)\n"},
        {"no expected files",
         "C:\\KvExports\\V003000",
         {},
         3,
         "Check expected files: REFUSED: no files are expected for volume 3000\n"},
    };
    if (CanRunAsNobody()) {
        OpenDriveToEveryone();
        fs::permissions(drive.Host("KvExports"),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        RunOptions nobody;
        nobody.asNobody = true;
        cases.push_back({"PDF directory cannot be made", "C:\\KvExports\\V002001", nobody, 6,
                         "Check PDF directory: REFUSED: dir: C:\\KvExports\\V002001_PDF (Os: "
                         "Access denied)\n"});
    } else {
        std::printf("  rights case skipped: needs root and setpriv to run as nobody\n");
    }
    const auto before = Tree("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run({"--dry-run", c.input}, c.options);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(exit status " + std::to_string(c.code) + ")\n"), std::string::npos)
            << r.out;
        EXPECT_TRUE(Tree("") == before) << "a dry run changed the drive";
    }

    // Without the lock the font decides: the run would be refused (5).
    held.Release();
    const Result noFont = Run({"--dry-run", "C:\\KvExports\\V002001"}, {elsewhere});
    EXPECT_EQ(noFont.code, 5) << noFont.out;
    EXPECT_NE(noFont.out.find("Check report font: REFUSED"), std::string::npos) << noFont.out;
    EXPECT_NE(noFont.out.find("Check volume lock: ok"), std::string::npos) << noFont.out;
}
