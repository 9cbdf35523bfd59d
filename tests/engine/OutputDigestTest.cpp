// Guards the bytes of a whole run. A seeded generated volume (edge cases,
// A3 reports, repeated headers, unknown reports) is converted twice by the
// engine: first with pre-delete, .mdf and CSV on, then again with pre-delete
// off so that every known PDF of the second run gets a numbered name beside
// the first run's. Every file the runs leave (PDFs, .mdf texts, copies of
// unknown print files, the CSV index) and the run log are reduced to a size
// and a 64-bit FNV-1a hash and compared with the list in OutputDigest.txt.
//
// The run log's timestamps and run ids are masked; the PDFs carry none (no dates are set
// in their information dictionary), so their bytes are compared as they are.
// The list ties the outputs to the libharu, zlib and font versions that
// scripts/setup installs. When an intended change alters the outputs, rerun
// this test with QUILLMARK_UPDATE_DIGESTS=1 to rewrite the list in the source
// tree, and say in the commit why the outputs changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generator/PrintFileGen.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "engine/RunView.h"
#include "support/SwitchView.h"
#include "support/TextAndNames.h"
#include "support/TempDrive.h"

namespace {

namespace fs = std::filesystem;

uint64_t Fnv1a64(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string DigestLine(const std::string& name, const std::string& bytes) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes)));
    return name + " " + std::to_string(bytes.size()) + " " + hash;
}

// One line per output file below `root` (the input volume itself left out),
// sorted by path, then the masked run log.
std::vector<std::string> DigestOutputs(const std::string& stage, const fs::path& root,
                                       const fs::path& volume, const fs::path& log) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& path = entry.path();
        const std::string rel = fs::relative(path, root).generic_string();
        if (rel.rfind(volume.filename().generic_string() + "/", 0) == 0) continue;
        lines.push_back(stage + " " + DigestLine(rel, ReadAll(path)));
    }
    std::sort(lines.begin(), lines.end());
    lines.push_back(
        stage + " " +
        DigestLine("Quillmark.log(masked)", MaskLogRunIds(MaskLogTimestamps(ReadAll(log)))));
    return lines;
}

std::string DigestListPath() {
    const char* source = std::getenv("QUILLMARK_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/engine/OutputDigest.txt";
}

std::vector<std::string> ReadDigestList(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// The digest lines of the two runs over the seeded volume, in a drive of its
// own; `jobs` page-building threads.
std::vector<std::string> ConvertSeededVolume(int32_t jobs) {
    TempDrive drive;
    drive.MakeDir("Corvane");
    Log.SetPath("C:\\Corvane\\Quillmark.log");

    quillmark::gen::VolumeOptions options;
    options.seed = 20170615;
    options.count = 240;
    options.duplicatePct = 10;
    options.widePct = 15;
    options.edgeCases = true;
    quillmark::gen::WriteOptions where;
    where.outDir = drive.Host("arch");
    quillmark::gen::WriteSummary summary;
    std::string error;
    EXPECT_TRUE(quillmark::gen::WriteVolume(options, where, summary, error)) << error;

    const fs::path root = drive.Host("arch");
    const fs::path volume = root / quillmark::gen::VolumeDirName(options.volume);
    const fs::path log = drive.Host("Corvane/Quillmark.log");

    SwitchView view;
    view.mdDir = "C:\\arch\\" + quillmark::gen::VolumeDirName(options.volume);
    std::vector<std::string> actual;

    struct Stage {
        const char* name;
        bool preDelete;
    };
    for (const Stage& stage : {Stage{"fresh", true}, Stage{"again", false}}) {
        view.preDelete = stage.preDelete;
        RunEngine engine(view);
        EXPECT_EQ(engine.RunBatch(view.Settings(jobs)).Outcome, RUN_COMPLETED);
        const RunState& s = engine.State();
        actual.push_back(std::string(stage.name) +
                         " counters processed=" + std::to_string(engine.Processed()) +
                         " errors=" + std::to_string(engine.Errors()) +
                         " known=" + std::to_string(s.KnownCount) +
                         " unknown=" + std::to_string(s.UnknownCount) +
                         " longest=" + std::to_string(s.RunLongestLine) +
                         " most=" + std::to_string(s.RunMostLines));
        const auto files = DigestOutputs(stage.name, root, volume, log);
        actual.insert(actual.end(), files.begin(), files.end());
    }
    Log.SetPath("");
    return actual;
}

// The same bytes with the pages built on threads: names, numbering, log
// order and every output are those of the run on one thread.
TEST(OutputDigest, SeededVolumeConvertsToTheStoredBytes) {
    for (int32_t jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        std::vector<std::string> actual = ConvertSeededVolume(jobs);
        ASSERT_FALSE(::testing::Test::HasFailure());

        const std::string listPath = DigestListPath();
        if (const char* update = std::getenv("QUILLMARK_UPDATE_DIGESTS");
            update && *update == '1' && jobs == 1) {
            std::ofstream out(listPath, std::ios::binary | std::ios::trunc);
            out << "# Outputs of the seeded run in OutputDigestTest.cpp: stage, file, size, FNV-1a "
                   "64.\n"
                   "# Rewrite with QUILLMARK_UPDATE_DIGESTS=1 only for an intended change.\n";
            for (const auto& line : actual)
                out << line << "\n";
            ASSERT_TRUE(out.good()) << "cannot write " << listPath;
            GTEST_SKIP() << "digest list rewritten: " << listPath;
        }

        std::vector<std::string> expected = ReadDigestList(listPath);
        ASSERT_FALSE(expected.empty()) << "no digest list at " << listPath;
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());

        // Name each difference, so that a failure says which output changed.
        std::vector<std::string> missing, unexpected;
        std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                            std::back_inserter(missing));
        std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                            std::back_inserter(unexpected));
        std::ostringstream report;
        for (const auto& line : missing)
            report << "  expected: " << line << "\n";
        for (const auto& line : unexpected)
            report << "  got:      " << line << "\n";
        EXPECT_TRUE(missing.empty() && unexpected.empty())
            << "the run's outputs differ from " << listPath << ":\n"
            << report.str();
    }
}

} // namespace
