// Whole runs over damaged print files and failing surroundings, in real
// temporary directories: broken, huge and hostile files in the volume, a
// missing font, output directories that cannot be written, a disk that fills,
// a print file that vanishes, PDF names all taken.
//
// Whatever goes wrong, every run must keep the same promises:
//   - it goes on to the end of the listing, or stops at the tenth failed file;
//   - the input directory is unchanged, byte for byte;
//   - every report taken is either filed (a sound PDF named in the CSV index,
//     or complete copies in the unknown directory) or logged as failed under
//     its own path, and the counters agree with what was filed;
//   - nothing is counted or indexed as converted that is not on disk and
//     clean under `qpdf --check`, and nothing lands outside the run's places.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "generator/PrintFileGen.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "pdf/PdfWriter.h"
#include "support/RunCommand.h"
#include "support/RunFixture.h"
#include "support/SwitchView.h"
#include "support/TextAndNames.h"
#include "support/TempDrive.h"
#include "win32/Win32Test.h"

namespace fs = std::filesystem;
using namespace quillmark::gen;

namespace {

constexpr const char* kVolume = "Arch/V002001";
constexpr const char* kPdfRel = "Arch/V002001_PDF";
constexpr const char* kUnknownRel = "Arch/V002001_PDFUnknown";
constexpr const char* kCsvRel = "Arch/V2001_vellum.csv";
constexpr const char* kMdDir = "C:\\Arch\\V002001";
constexpr const char* kPdfDir = "C:\\Arch\\V002001_PDF";

// ---- Reading what landed ----

// Every entry below a host directory: relative path -> bytes of a file,
// "<dir>" for a directory, "<link>target" for a symbolic link.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string rel = fs::relative(p, dir).generic_string();
        if (it->is_symlink()) {
            entries[rel] = "<link>" + fs::read_symlink(p).string();
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            entries[rel] = "<dir>";
        } else {
            entries[rel] = ReadHost(p);
        }
    }
    return entries;
}

// The n-th name a run tries for a known report's PDF: the output base, and
// from the second on a number.
std::string CandidatePdfName(const std::string& outputBase, int n) {
    std::string name = outputBase;
    if (n > 1) {
        name += '_';
        name += std::to_string(n);
    }
    name += ".pdf";
    return name;
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Writes one line to a file of /proc/self.
bool WriteProc(const char* name, const std::string& text) {
    std::ofstream out(std::string("/proc/self/") + name);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// A mount name space of this process alone: as root directly, otherwise
// inside a user name space of its own where the kernel allows one (the user
// stays the same user outside).
bool IsolateMounts() {
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProc("setgroups", "deny") ||
            !WriteProc("uid_map", "0 " + uid + " 1") || !WriteProc("gid_map", "0 " + gid + " 1"))
            return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A small file system of its own at a host path, in a mount name space of
// this test process alone (it vanishes with the process, whatever happens).
// Needs the right to mount; Mount() says whether it worked.
class PrivateMount {
  public:
    bool Mount(const std::string& hostPath, const std::string& options, unsigned long flags = 0) {
        static bool isolated = IsolateMounts();
        if (!isolated) return false;
        fs::create_directories(hostPath);
        if (mount("quillmark-test", hostPath.c_str(), "tmpfs", flags, options.c_str()) != 0)
            return false;
        m_path = hostPath;
        // The drive's root was opened in the name space the test started
        // in, where the new mount is not seen: it is opened again here.
        Win32MapDrive('C', Win32HostPath("C:\\"));
        return true;
    }
    ~PrivateMount() {
        if (!m_path.empty()) umount2(m_path.c_str(), MNT_DETACH);
    }

  private:
    std::string m_path;
};

// ---- Inputs ----

using Files = std::vector<std::pair<std::string, std::string>>;

// A small ordinary volume of the generator: known and unknown reports, the
// edge cases, and the files a run must skip.
Files OrdinaryVolume(uint64_t seed, int count) {
    VolumeOptions options;
    options.seed = seed;
    options.count = count;
    options.edgeCases = true;
    Files files;
    for (auto& f : GenerateVolume(options))
        files.emplace_back(f.name, std::move(f.bytes));
    return files;
}

// What may differ from the promises in a given case.
struct Allowances {
    std::set<std::string> removedInputs; // the test took these away during the run
    std::set<std::string> pdfsBefore;    // files the test put into the PDF directory
    bool logLost = false;                // the log could not be written either
    bool indexLost = false;              // CSV lines may be missing for filed reports
};

// ---- The fixture: a working directory, a run log and one volume ----

class RunFaultsTest : public RunDriveTest {
  protected:
    void SetUp() override {
        RunDriveTest::SetUp();
        view.mdDir = kMdDir;
        drive.MakeDir(kVolume);
    }
    void TearDown() override {
        Win32SetWriteLimit(-1);
        WritePdfRelease();
    }

    void Put(const std::string& name, const std::string& bytes) {
        drive.WriteFile(std::string(kVolume) + "/" + name, bytes);
    }
    void Put(const Files& files) {
        for (const auto& [name, bytes] : files)
            Put(name, bytes);
    }
    fs::path VolumeHost() const { return drive.Host(kVolume); }
    fs::path PdfHost() const { return drive.Host(kPdfRel); }
    fs::path UnknownHost() const { return drive.Host(kUnknownRel); }

    void Run() {
        before = Snapshot(VolumeHost());
        RunEngine engine(view);
        running = &engine;
        outcome = engine.RunBatch(view.Settings(jobs)).Outcome;
        running = nullptr;
        processed = engine.Processed();
        errors = engine.Errors();
        known = engine.State().KnownCount;
        unknown = engine.State().UnknownCount;
        Win32SetWriteLimit(-1);
        after = Snapshot(VolumeHost());
        logText = drive.ReadFile("Corvane/Quillmark.log");
    }

    // The promises every run keeps, whatever went wrong.
    void CheckPromises(const Allowances& allow = {}) {
        SCOPED_TRACE("run log:\n" + logText);
        EXPECT_TRUE(outcome == RUN_COMPLETED ||
                    (outcome == RUN_TOO_MANY_ERRORS && errors == RunEngine::kMaxErrors))
            << "outcome " << outcome << ", " << errors << " errors";

        // The input directory, byte for byte.
        auto expectedInput = before;
        for (const auto& name : allow.removedInputs)
            expectedInput.erase(name);
        EXPECT_TRUE(after == expectedInput) << "the input directory changed";

        // The *.md files of the volume directory (not of its sub-directories).
        std::set<std::string> inputs;
        for (const auto& [name, bytes] : before)
            if (EndsWith(name, ".md") && name.find('/') == std::string::npos && bytes != "<dir>")
                inputs.insert(name);
        EXPECT_LE(processed, static_cast<int32_t>(inputs.size()));
        if (outcome == RUN_COMPLETED && allow.removedInputs.empty()) {
            EXPECT_EQ(processed, static_cast<int32_t>(inputs.size())) << "a file was not taken";
        }
        EXPECT_EQ(known + unknown + errors, processed) << "the counters do not add up";

        // Nothing outside the run's places.
        EXPECT_EQ(DirectoryNames(drive.Root()), (std::set<std::string>{"Arch", "Corvane"}));
        for (const auto& name : DirectoryNames(drive.Host("Arch")))
            EXPECT_TRUE(name == "V002001" || name == "V002001_PDF" ||
                        name == "V002001_PDFUnknown" || name == "V2001_vellum.csv")
                << "unexpected " << name;
        for (const auto& name : DirectoryNames(drive.Host("Corvane")))
            EXPECT_EQ(name, "Quillmark.log");

        // Known reports: the CSV index names the input and a sound PDF.
        std::map<std::string, std::string> indexed; // input name -> PDF name
        const std::string prefix = std::string(kMdDir) + "\\";
        const std::string pdfPrefix = std::string(kPdfDir) + "\\";
        std::set<std::string> indexedPdfs;
        for (const auto& line : TextLines(drive.ReadFile(kCsvRel))) {
            const size_t bar = line.find('|');
            ASSERT_NE(bar, std::string::npos) << "CSV line " << line;
            const std::string input = line.substr(0, bar), pdf = line.substr(bar + 1);
            ASSERT_EQ(input.compare(0, prefix.size(), prefix), 0) << line;
            ASSERT_EQ(pdf.compare(0, pdfPrefix.size(), pdfPrefix), 0) << line;
            const std::string inputName = input.substr(prefix.size());
            const std::string pdfName = pdf.substr(pdfPrefix.size());
            EXPECT_EQ(pdfName.find('\\'), std::string::npos) << line;
            EXPECT_TRUE(inputs.count(inputName)) << "indexed input that is no *.md file: " << line;
            EXPECT_TRUE(indexed.emplace(inputName, pdfName).second) << "indexed twice: " << line;
            EXPECT_TRUE(indexedPdfs.insert(pdfName).second) << "PDF indexed twice: " << line;
            EXPECT_TRUE(fs::is_regular_file(PdfHost() / pdfName) && PdfIsSound(PdfHost() / pdfName))
                << "indexed PDF missing or unsound: " << pdfName;
        }
        if (!allow.indexLost) {
            EXPECT_EQ(static_cast<int32_t>(indexed.size()), known);
        }

        // Every PDF left in the PDF directory is sound and is one this run filed.
        int pdfsFiled = 0;
        for (const auto& name : DirectoryNames(PdfHost())) {
            if (allow.pdfsBefore.count(name) || !EndsWith(name, ".pdf")) continue;
            ++pdfsFiled;
            EXPECT_TRUE(PdfIsSound(PdfHost() / name)) << "unsound PDF left: " << name;
            if (!allow.indexLost) {
                EXPECT_TRUE(indexedPdfs.count(name)) << "PDF not indexed: " << name;
            }
        }
        EXPECT_EQ(pdfsFiled, known) << "PDFs on disk and known count differ";
        for (const auto& name : allow.pdfsBefore) {
            EXPECT_EQ(ReadHost(PdfHost() / name), "taken " + name) << "an earlier file was touched";
        }

        // Unknown reports: an exact copy of the print file and its text, and
        // a PDF, if any, that is sound.
        std::set<std::string> filedUnknown;
        for (const auto& name : DirectoryNames(UnknownHost())) {
            const fs::path path = UnknownHost() / name;
            if (EndsWith(name, ".pdf")) {
                EXPECT_TRUE(PdfIsSound(path)) << "unsound PDF left: " << name;
                continue;
            }
            if (!EndsWith(name, ".md")) continue;
            const std::string base = name.substr(0, name.size() - 3);
            EXPECT_TRUE(inputs.count(name)) << "unknown copy of no input: " << name;
            auto input = before.find(name);
            if (input != before.end()) {
                // The print file as far as the conversion read it: whole lines,
                // the last one ended with CR LF even where the file is not.
                std::string whole = input->second;
                if (!EndsWith(whole, "\r\n")) whole += "\r\n";
                const std::string copy = ReadHost(path);
                EXPECT_TRUE(whole.compare(0, copy.size(), copy) == 0 &&
                            (copy.empty() || EndsWith(copy, "\r\n")))
                    << "copy is no beginning of the print file: " << name;
            }
            if (fs::is_regular_file(UnknownHost() / (base + ".mdf"))) filedUnknown.insert(name);
        }
        // A report counted as unknown has its copies; one that failed later
        // (its PDF) may have them too.
        EXPECT_LE(unknown, static_cast<int32_t>(filedUnknown.size()));

        // Every file taken is filed or logged as failed under its own path.
        if (outcome != RUN_COMPLETED || allow.logLost) return;
        for (const auto& name : inputs) {
            if (indexed.count(name) || filedUnknown.count(name) || allow.removedInputs.count(name))
                continue;
            const std::string path = prefix + name;
            EXPECT_NE(logText.find(path), std::string::npos)
                << name << " was neither filed nor logged as failed";
        }
    }

    SwitchView view;
    int32_t jobs = 1;             // page-building threads of the run
    RunEngine* running = nullptr; // the engine while Run runs
    std::map<std::string, std::string> before, after;
    RunOutcome outcome = RUN_NOT_STARTED;
    int32_t processed = -1, errors = -1, known = -1, unknown = -1;
    std::string logText;
};

// ---- Damaged print files among ordinary ones ----

struct Damage {
    const char* name;
    std::function<Files(Rng&)> files;
};

std::string Cut(const std::string& bytes, Rng& rng) {
    return bytes.substr(0, static_cast<size_t>(rng.Range(0, static_cast<int>(bytes.size()))));
}

std::string RandomBytes(Rng& rng, int length) {
    std::string bytes;
    for (int i = 0; i < length; ++i)
        bytes += static_cast<char>(rng.Range(0, 255));
    return bytes;
}

// A print line of one text record, whatever its length.
std::string TextLine(const std::string& text) {
    return PrintLine(2).Text(text).Bytes();
}

const Damage kDamages[] = {
    {"truncated reports",
     [](Rng& rng) {
         Files files;
         auto volume = OrdinaryVolume(7, 12);
         for (size_t i = 0; i < volume.size(); ++i)
             if (EndsWith(volume[i].first, ".md"))
                 files.emplace_back("T" + std::to_string(i) + ".md", Cut(volume[i].second, rng));
         files.emplace_back("T-empty.md", "");
         return files;
     }},
    {"random bytes",
     [](Rng& rng) {
         Files files;
         for (int i = 0; i < 8; ++i)
             files.emplace_back("X" + std::to_string(i) + ".md",
                                RandomBytes(rng, rng.Range(1, 6000)));
         // Random bytes with the header labels and the marker scattered in.
         std::string labelled;
         for (const char* piece : {"RUN DATE: ", " PAGE ", "RUN TIME: ", "RUN USER: ", ",X.R.,;"})
             labelled += RandomBytes(rng, 40) + piece;
         files.emplace_back("X-labels.md", labelled + "\r\n");
         return files;
     }},
    {"files over the buffer size",
     [](Rng&) {
         const std::string report = KnownReport(3).bytes;
         const size_t fits =
             RunEngine::kBufferSize - 8; // the loaded text keeps 8 zero bytes after it
         Files files;
         files.emplace_back("B-fits.md", report + std::string(fits - report.size(), 'A'));
         files.emplace_back("B-one-over.md", report + std::string(fits - report.size() + 1, 'A'));
         files.emplace_back("B-huge.md", std::string(3 * RunEngine::kBufferSize, '\x03'));
         // Many short lines whose reformatted text outgrows its buffer.
         std::string lines = report;
         while (lines.size() + 20 < fits)
             lines += TextLine("W") + "\r\n";
         files.emplace_back("B-many-lines.md", lines);
         return files;
     }},
    {"lines over the line buffer",
     [](Rng&) {
         Files files;
         for (size_t length : {4093u, 4094u, 4095u, 4096u, 10000u}) {
             ReportSpec shape;
             shape.body.emplace_back("BEFORE");
             Report r = BuildReport(shape);
             r.bytes += TextLine(std::string(length, 'L')) + "\r\n" + TextLine("AFTER") + "\r\n";
             files.emplace_back("L" + std::to_string(length) + ".md", r.bytes);
         }
         // A line of raw bytes with no CR LF at all, over many line buffers.
         files.emplace_back("L-raw.md", KnownReport(1).bytes + std::string(50000, 'r'));
         return files;
     }},
    {"headers over their fields",
     [](Rng&) {
         Files files;
         ReportHeader h;
         h.runUser = std::string(300, 'U');
         files.emplace_back("H-user.md", KnownReport(2, h).bytes);
         h = {};
         h.runDate = "15/06/17" +
                     std::string(92, 'X'); // digits this long overflow the generator's own reading
         files.emplace_back("H-date.md", KnownReport(2, h).bytes);
         h = {};
         h.runTime = std::string(100, '9');
         h.page = std::string(100, '7');
         files.emplace_back("H-time-page.md", KnownReport(2, h).bytes);
         h = {};
         h.token = std::string(600, 'T') + ".R.";
         files.emplace_back("H-token.md", KnownReport(2, h).bytes);
         h = {};
         h.runUser = std::string(200, 'U');
         h.token = std::string(300, 'T') + ".R.";
         h.runTime = std::string(60, '1');
         files.emplace_back("H-all.md", KnownReport(2, h).bytes);
         // A date of a hundred digits, written line by line.
         files.emplace_back("H-date-digits.md",
                            TextLine("RUN DATE: " + std::string(100, '1') + "  PAGE 1 ") + "\r\n" +
                                TextLine("RUN TIME: 1432 ") + "\r\n" +
                                TextLine("RUN USER: OPER1  ,LAB.R.,; ") + "\r\n" +
                                TextLine("BODY") + "\r\n");
         return files;
     }},
    {"NUL bytes",
     [](Rng&) {
         Files files;
         files.emplace_back("N-all.md", std::string(3000, '\0'));
         std::string report = KnownReport(4).bytes;
         files.emplace_back("N-first.md", std::string(1, '\0') + report);
         std::string header = report;
         header[header.find("RUN USER") + 3] = '\0';
         files.emplace_back("N-header.md", header);
         std::string body = report;
         body.insert(body.size() - 10, std::string(5, '\0'));
         files.emplace_back("N-body.md", body);
         return files;
     }},
    {"CR without LF",
     [](Rng&) {
         Files files;
         std::string report = KnownReport(8).bytes;
         std::string crOnly;
         for (char c : report)
             if (c != '\n') crOnly += c;
         files.emplace_back("C-cr-only.md", crOnly);
         std::string lfOnly;
         for (char c : report)
             if (c != '\r') lfOnly += c;
         files.emplace_back("C-lf-only.md", lfOnly);
         std::string mixed = report;
         mixed.insert(mixed.find("\r\n") + 1, "\r\r");
         files.emplace_back("C-doubled.md", mixed);
         files.emplace_back("C-only-crs.md", std::string(5000, '\r'));
         return files;
     }},
    {"user names that try to leave the directory",
     [](Rng&) {
         Files files;
         for (const char* user : {"..\\..\\..\\Corvane\\X", "../../../etc/X", "..", "C:\\X",
                                  "\\\\srv\\x", "a:b*c?d\"e<f>g|h"}) {
             ReportHeader h;
             h.runUser = user;
             files.emplace_back("U" + std::to_string(files.size()) + ".md",
                                KnownReport(2, h).bytes);
         }
         ReportHeader h;
         h.token = "..\\..\\X.R.";
         files.emplace_back("U-token.md", KnownReport(2, h).bytes);
         return files;
     }},
};

Files DamagedFiles(const std::string& name) {
    Rng rng(1);
    for (const Damage& damage : kDamages)
        if (name == damage.name) return damage.files(rng);
    ADD_FAILURE() << "no damage " << name;
    return {};
}

TEST_F(RunFaultsTest, DamagedPrintFilesAreFiledOrLoggedAndTheRunGoesOn) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(drive.Host("Arch"));
        drive.MakeDir(kVolume);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        Rng rng(20170615);
        Put(OrdinaryVolume(3, 20));
        Put(damage.files(rng));
        Run();
        CheckPromises();
        EXPECT_EQ(outcome, RUN_COMPLETED);
        EXPECT_GT(known, 0) << "the ordinary reports were not all lost";
    }
}

TEST_F(RunFaultsTest, OversizedFilesAreLoggedAsFailedAndOthersAreFiled) {
    Put(DamagedFiles("files over the buffer size"));
    Run();
    CheckPromises();
    EXPECT_EQ(errors, 2) << "one byte over and the huge file fail";
    EXPECT_NE(logText.find(std::string(kMdDir) + "\\B-one-over.md"), std::string::npos);
    EXPECT_NE(logText.find(std::string(kMdDir) + "\\B-huge.md"), std::string::npos);
    EXPECT_EQ(known, 2) << "the file that just fits and the long one are filed";
}

// An operator may move a run's outputs aside between two runs of one
// process (the window runs many): the next run writes into the directories
// now at the output paths, never into those moved aside, which keep what
// they held.
TEST_F(RunFaultsTest, OutputsMovedAsideBetweenRunsAreLeftAlone) {
    Put(OrdinaryVolume(5, 12));
    Run();
    ASSERT_EQ(outcome, RUN_COMPLETED);
    ASSERT_GT(known, 0);
    ASSERT_GT(unknown, 0);
    const fs::path movedPdf = drive.Host("Arch/moved");
    const fs::path movedUnknown = drive.Host("Arch/moved-unknown");
    const auto pdfs = Snapshot(PdfHost());
    const auto unknowns = Snapshot(UnknownHost());
    fs::rename(PdfHost(), movedPdf);
    fs::rename(UnknownHost(), movedUnknown);
    Run();
    EXPECT_EQ(outcome, RUN_COMPLETED);
    EXPECT_TRUE(Snapshot(movedPdf) == pdfs) << "the PDF directory moved aside was written into";
    EXPECT_TRUE(Snapshot(movedUnknown) == unknowns)
        << "the unknown directory moved aside was written into";
    EXPECT_EQ(DirectoryNames(PdfHost()), DirectoryNames(movedPdf));
    EXPECT_EQ(DirectoryNames(UnknownHost()), DirectoryNames(movedUnknown));
    fs::remove_all(movedPdf);
    fs::remove_all(movedUnknown);
}

TEST_F(RunFaultsTest, HostileUserNamesStayInThePdfDirectory) {
    Put(DamagedFiles("user names that try to leave the directory"));
    Run();
    CheckPromises();
    EXPECT_EQ(known, 7);
    EXPECT_EQ(errors, 0);
}

// ---- Failing surroundings ----

// What a run needs and cannot have: it is refused before it touches
// anything, so the outputs of an earlier good run stay byte for byte, and the
// log says why. Each case breaks one thing after a good run and mends it after.
TEST_F(RunFaultsTest, ARefusedRunLeavesEarlierOutputsAsTheyWere) {
    const fs::path home = fs::current_path();
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        const char* logged;                    // the run log's error line
        std::function<bool()> breakIt, mendIt; // breakIt false: cannot here, skipped
    } cases[] = {
        {"no report font in the current directory", "Error, cannot load the report font?",
         [&] {
             fs::current_path(drive.Host("Corvane")); // no ttfonts/ here
             WritePdfRelease();
             return true;
         },
         [&] { return fs::current_path(home), true; }},
        {"the PDF directory is a file", "Error, cannot make PDF directory?",
         [&] {
             fs::rename(PdfHost(), drive.Host("Arch/kept"));
             drive.WriteFile(kPdfRel, "not a directory");
             return true;
         },
         [&] {
             fs::remove(PdfHost());
             fs::rename(drive.Host("Arch/kept"), PdfHost());
             return true;
         }},
        {"the PDF directory takes no new file", "Error, cannot write in PDF directory?",
         [&] { return !root && (fs::permissions(PdfHost(), readOnly), true); },
         [&] { return fs::permissions(PdfHost(), fs::perms::owner_all), true; }},
        {"the volume's directory takes no new file", "Error, cannot lock the volume?",
         [&] { return !root && (fs::permissions(drive.Host("Arch"), readOnly), true); },
         [&] { return fs::permissions(drive.Host("Arch"), fs::perms::owner_all), true; }},
        {"the input directory cannot be listed", "Error, cannot list input directory?",
         [&] { return !root && (fs::permissions(VolumeHost(), fs::perms::none), true); },
         [&] { return fs::permissions(VolumeHost(), fs::perms::owner_all), true; }},
        // Directories where the run writes that another account controls.
        {"the PDF directory is another account's",
         "Error, another account controls the PDF directory?",
         [&] { return root && chown(PdfHost().c_str(), 65534, 65534) == 0; },
         [&] { return chown(PdfHost().c_str(), 0, 0) == 0; }},
        {"the working directory is open to every account",
         "Error, another account controls the working directory?",
         [&] { return fs::permissions(drive.Host("Corvane"), fs::perms::all), true; },
         [&] { return fs::permissions(drive.Host("Corvane"), fs::perms::owner_all), true; }},
        {"the output directories' parent is open to every account",
         "Error, another account controls the output directories' parent?",
         [&] { return fs::permissions(drive.Host("Arch"), fs::perms::all), true; },
         [&] { return fs::permissions(drive.Host("Arch"), fs::perms::owner_all), true; }},
    };
    Put(OrdinaryVolume(5, 30));
    Run();
    ASSERT_EQ(outcome, RUN_COMPLETED);
    ASSERT_GT(known, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto earlier = Snapshot(drive.Host("Arch"));
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        if (!c.breakIt()) {
            std::printf("  skipped \"%s\": not for this user (root passes permission bits; only "
                        "root gives a directory away)\n",
                        c.name);
            continue;
        }
        RunEngine engine(view);
        const RunResult& result = engine.RunBatch(view.Settings());
        c.mendIt();
        EXPECT_EQ(result.Outcome, RUN_REFUSED);
        EXPECT_EQ(result.Processed, 0);
        EXPECT_FALSE(result.Refusal.empty());
        EXPECT_TRUE(Snapshot(drive.Host("Arch")) == earlier) << "a refused run changed the disk";
        const std::string log = drive.ReadFile("Corvane/Quillmark.log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        if (std::string(c.logged) == "Error, cannot load the report font?") {
            // After the writer's own codes, the whole path and what is wrong, in words.
            const std::string words =
                " ... the report font file " +
                (fs::path(drive.Host("Corvane")) / kDefaultFontFile).string() + " is missing";
            EXPECT_NE(log.find(words), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Deleting complete."), std::string::npos) << log;
        EXPECT_EQ(DirectoryNames(drive.Host("Corvane")), std::set<std::string>{"Quillmark.log"})
            << "a lock was left behind";
    }
}

// A volume so deep that directory and name pass the listing's full-path
// buffer: such an entry is never acted on under its cut path. A report is
// counted and logged as failed; a file whose cut path would end in ".md" is
// no report; pre-delete leaves a file it cannot name whole (and says so).
TEST_F(RunFaultsTest, APathCutToTheListingsBufferIsNeverUsed) {
    for (int32_t jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        const std::string deep = "Deep/" + std::string(100, 'a') + "/" + std::string(100, 'b') +
                                 "/" + std::string(100, 'c') + "/" + std::string(100, 'd');
        const std::string volume = deep + "/V009099";
        fs::remove_all(drive.Host("Deep"));
        drive.MakeDir(volume);
        const std::string mdDir = "C:\\" + std::regex_replace(volume, std::regex("/"), "\\");
        const size_t room = OS_FILE_LIST_PATH_SIZE - 1 - (mdDir.size() + 1);
        // A report whose path does not fit, and a non-report whose cut path
        // would read as one; an ordinary report beside them.
        const std::string longReport = std::string(room + 10, 'R') + ".md";
        const std::string keep = std::string(room - 3, 'K') + ".md.keep";
        drive.WriteFile(volume + "/" + longReport, KnownReport(3).bytes);
        drive.WriteFile(volume + "/" + keep, KnownReport(3).bytes);
        drive.WriteFile(volume + "/short.md", KnownReport(3).bytes);
        // An earlier output whose path does not fit the PDF directory's listing.
        const std::string oldPdf = std::string(room + 10, 'P') + ".pdf";
        drive.WriteFile(volume + "_PDF/" + oldPdf, "earlier");
        fs::remove(drive.Host("Corvane/Quillmark.log"));

        SwitchView deepView;
        deepView.mdDir = mdDir;
        RunEngine engine(deepView);
        const RunOutcome outcome = engine.RunBatch(deepView.Settings(jobs)).Outcome;
        const std::string log = drive.ReadFile("Corvane/Quillmark.log");
        SCOPED_TRACE(log);
        EXPECT_EQ(outcome, RUN_COMPLETED);
        EXPECT_EQ(engine.Processed(), 2); // the long report and short.md
        EXPECT_EQ(engine.Errors(), 1);
        EXPECT_EQ(engine.State().KnownCount, 1);
        EXPECT_NE(log.find("!Error, path too long, file not converted?"), std::string::npos);
        EXPECT_NE(log.find("Warning, path too long, file not deleted?"), std::string::npos);
        EXPECT_EQ(drive.ReadFile(volume + "_PDF/" + oldPdf), "earlier");
        EXPECT_EQ(DirectoryNames(drive.Host(volume + "_PDFUnknown")), std::set<std::string>{});
    }
}

// A CSV index whose lines cannot be written (here: its file object closed
// under the run) is no silent success: each missing line is logged, the
// totals say the index is incomplete.
TEST_F(RunFaultsTest, ACsvIndexThatCannotBeWrittenIsSaid) {
    Put(OrdinaryVolume(5, 12));
    view.betweenFiles = [&] { running->RunCsvIndex().Close(); };
    Run();
    view.betweenFiles = nullptr;
    ASSERT_GT(known, 1);
    EXPECT_EQ(outcome, RUN_COMPLETED);
    EXPECT_EQ(errors, 0); // the reports themselves are filed
    EXPECT_NE(logText.find("!Error, cannot write CSV index line?"), std::string::npos) << logText;
    EXPECT_NE(logText.find("Warning, the CSV index is incomplete!"), std::string::npos) << logText;
}

// Writes through the Win32 layer (log, CSV index, .mdf text, unknown copies)
// fail as on a full disk after a budget of bytes.
TEST_F(RunFaultsTest, DiskThatFillsUnderTheWin32Layer) {
    for (int64_t budget : {0, 300, 2000, 9000, 30000}) {
        SCOPED_TRACE("write budget " + std::to_string(budget));
        fs::remove_all(drive.Host("Arch"));
        drive.MakeDir(kVolume);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        Put(OrdinaryVolume(11, 25));
        Win32SetWriteLimit(budget);
        const auto earlier = Snapshot(drive.Host("Arch"));
        Run();
        if (outcome == RUN_REFUSED) {
            // Too full even for the run's lock: nothing may have changed.
            EXPECT_TRUE(Snapshot(drive.Host("Arch")) == earlier);
            continue;
        }
        Allowances allow;
        allow.logLost = true;
        allow.indexLost = true;
        CheckPromises(allow);
    }
}

// A real small file system under the output directories that fills up.
TEST_F(RunFaultsTest, OutputDiskThatFills) {
    PrivateMount pdf, unknownDir;
    if (!pdf.Mount(PdfHost().string(), "size=24k") ||
        !unknownDir.Mount(UnknownHost().string(), "size=24k"))
        GTEST_SKIP() << "cannot mount a small file system here (needs the right to mount)";
    Put(OrdinaryVolume(13, 60));
    Run();
    CheckPromises();
    EXPECT_GT(known, 0) << "the disk should hold some reports before it is full";
    EXPECT_GT(errors, 0) << "the disk should fill";
}

TEST_F(RunFaultsTest, PrintFileGoneBetweenListingAndLoading) {
    Put(OrdinaryVolume(17, 10));
    // Listed, but gone when loaded: an entry whose file is no more.
    fs::create_symlink(drive.Host("Corvane/gone.md"), VolumeHost() / "R0000000-gone.md");
    // And files removed while the run is going.
    std::set<std::string> removed;
    view.betweenFiles = [&] {
        for (const auto& name : DirectoryNames(VolumeHost())) {
            if (EndsWith(name, ".md") && name.find("gone") == std::string::npos &&
                !removed.count(name)) {
                removed.insert(name);
                fs::remove(VolumeHost() / name);
                return;
            }
        }
    };
    Run();
    Allowances allow;
    allow.removedInputs = removed;
    CheckPromises(allow);
    EXPECT_FALSE(removed.empty());
    EXPECT_NE(logText.find(std::string(kMdDir) + "\\R0000000-gone.md"), std::string::npos);
}

TEST_F(RunFaultsTest, AllHundredPdfNamesTaken) {
    const Report report = KnownReport(3);
    Put("R1.md", report.bytes);
    Put("R2.md", KnownReport(3,
                             [] {
                                 ReportHeader h;
                                 h.runUser = "OTHER";
                                 return h;
                             }())
                     .bytes);
    Allowances allow;
    for (int n = 1; n <= RunEngine::kMaxPdfCandidates; ++n) {
        const std::string name = CandidatePdfName(report.truth.outputBase, n);
        drive.WriteFile(std::string(kPdfRel) + "/" + name, "taken " + name);
        allow.pdfsBefore.insert(name);
    }
    view.preDelete = false;
    Run();
    CheckPromises(allow);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(known, 1) << "the other report still gets its name";
}

// ---- Page-building threads ----

// Whatever fails on the way and wherever the loop ends, a run whose pages
// are built on threads leaves what the run on one thread leaves: the same
// files with the same bytes under the same names, the same log (its
// timestamps aside), the same counters and outcome. The files read ahead of
// a loop's end leave no trace.
TEST_F(RunFaultsTest, PageThreadsLeaveWhatOneThreadLeaves) {
    const fs::path home = fs::current_path();
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"damaged files among ordinary ones (failed loads, cut lines and texts, unknowns)",
         [&] {
             Put(OrdinaryVolume(3, 40));
             Rng rng(5);
             for (const Damage& damage : kDamages)
                 Put(damage.files(rng));
         }},
        {"repeated headers and every name of one taken",
         [&] {
             const Report report = KnownReport(3);
             for (const char* name : {"R1.md", "R2.md", "R3.md"})
                 Put(name, report.bytes);
             ReportHeader h;
             h.runUser = "TAKEN";
             const Report taken = KnownReport(4, h);
             Put("R4.md", taken.bytes);
             Put("R5.md", report.bytes);
             for (int n = 1; n <= RunEngine::kMaxPdfCandidates; ++n)
                 drive.WriteFile(std::string(kPdfRel) + "/" +
                                     CandidatePdfName(taken.truth.outputBase, n),
                                 "taken");
             view.preDelete = false;
         }},
        {"no font: every page fails and the tenth failure stops the run",
         [&] {
             Put(OrdinaryVolume(5, 40));
             // Lines cut while a file is read, failed pages while one is filed.
             Put(DamagedFiles("lines over the line buffer"));
             fs::current_path(drive.Host("Corvane"));
         }},
        {"output directories that are files",
         [&] {
             Put(OrdinaryVolume(5, 40));
             drive.WriteFile(kPdfRel, "not a directory");
             drive.WriteFile(kUnknownRel, "not a directory either");
         }},
        {"a limit of 7 files",
         [&] {
             Put(OrdinaryVolume(7, 30));
             view.limit = true;
             view.limitValue = 7;
         }},
        {"a stop after the fifth file",
         [&] {
             Put(OrdinaryVolume(9, 30));
             view.betweenFiles = [&] {
                 if (running && running->Processed() == 5) running->RequestStop();
             };
         }},
    };

    struct Left {
        std::map<std::string, std::string> files; // below Arch/, the volume itself left out
        std::string log, counters;
    };
    auto runCase = [&](const Case& c, int32_t threads) {
        fs::remove_all(drive.Host("Arch"));
        drive.MakeDir(kVolume);
        fs::remove(drive.Host("Corvane/Quillmark.log"));
        view = SwitchView();
        view.mdDir = kMdDir;
        jobs = threads;
        c.setUp();
        WritePdfRelease();
        Run();
        fs::current_path(home);
        Left left;
        for (auto& [name, bytes] : Snapshot(drive.Host("Arch")))
            if (name.rfind("V002001/", 0) != 0 && name != "V002001") left.files[name] = bytes;
        left.log = MaskLogRunIds(MaskLogTimestamps(logText));
        left.counters = "outcome " + std::to_string(outcome) + ", processed " +
                        std::to_string(processed) + ", errors " + std::to_string(errors) +
                        ", known " + std::to_string(known) + ", unknown " + std::to_string(unknown);
        return left;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Left one = runCase(c, 1);
        for (int32_t threads : {2, 5}) {
            SCOPED_TRACE(std::to_string(threads) + " page threads");
            const Left many = runCase(c, threads);
            EXPECT_EQ(many.counters, one.counters);
            EXPECT_EQ(many.log, one.log);
            std::vector<std::string> differ;
            for (const auto& [name, bytes] : one.files)
                if (!many.files.count(name) || many.files.at(name) != bytes) differ.push_back(name);
            for (const auto& [name, bytes] : many.files)
                if (!one.files.count(name)) differ.push_back(name + " (only with threads)");
            EXPECT_TRUE(differ.empty())
                << "outputs that differ: " << ::testing::PrintToString(differ);
        }
    }
}

} // namespace

namespace {

// ---- The PDF writer on a full disk ----

// A page whose bytes do not all reach the disk is a failed page, and no
// part-written file is left under its name.
TEST(PdfOnAFullDisk, APageThatDoesNotFitFailsAndLeavesNoFile) {
    TempDrive drive;
    drive.MakeDir("Out");
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "LINE " + std::to_string(i) + " OF A REPORT THAT FILLS THE DISK\n";
    const std::vector<std::string_view> mdf = PageLinesOf(text);

    ASSERT_EQ(WritePdf(mdf, 40, 39, "C:\\Out\\whole.pdf", true), PdfResult::OK);
    ASSERT_TRUE(PdfIsSound(drive.Host("Out/whole.pdf")));
    const int64_t size = static_cast<int64_t>(fs::file_size(drive.Host("Out/whole.pdf")));

    for (int64_t budget : {int64_t{0}, int64_t{1}, size / 2, size - 1}) {
        SCOPED_TRACE("write budget " + std::to_string(budget) + " of " + std::to_string(size));
        Win32SetWriteLimit(budget);
        const PdfResult result = WritePdf(mdf, 40, 39, "C:\\Out\\cut.pdf", true);
        Win32SetWriteLimit(-1);
        EXPECT_NE(result, PdfResult::OK);
        EXPECT_FALSE(drive.Exists("Out/cut.pdf"));
    }
    Win32SetWriteLimit(size);
    EXPECT_EQ(WritePdf(mdf, 40, 39, "C:\\Out\\exact.pdf", true), PdfResult::OK);
    Win32SetWriteLimit(-1);
    EXPECT_TRUE(PdfIsSound(drive.Host("Out/exact.pdf")));
    WritePdfRelease();
}

} // namespace
