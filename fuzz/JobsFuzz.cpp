// Fuzz target: a run with page threads leaves what the run on one thread
// leaves, whatever the print files hold.
//
// An input is a small volume: its first byte chooses the number of page
// threads (2 to 5) and a limit (none, or 1 to 7 files); the rest is split
// at every "@@FILE@@" into print files R0000001.md, R0000002.md, ... (at
// most 12). The volume is converted by a whole batch run (.mdf and CSV on,
// pre-delete on) once on one thread and once with the page threads, and
// the two runs must leave the same files with the same bytes, the same run
// log (timestamps masked) and the same counters and outcome.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "FuzzDrive.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "support/SwitchView.h"
#include "support/TextAndNames.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSeparator[] = "@@FILE@@";
constexpr size_t kMaxFiles = 12;

std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a run leaves: every file below Arch/ but the volume's own, the
// masked log, and the counters.
struct Left {
    std::map<std::string, std::string> files;
    std::string log, counters;
};

Left Convert(const fs::path& root, int32_t jobs, int32_t limit) {
    std::error_code ec;
    for (const char* dir : {"Arch/V002001_PDF", "Arch/V002001_PDFUnknown", "Arch/V2001_vellum.csv",
                            "Corvane/Quillmark.log"})
        fs::remove_all(root / dir, ec);

    SwitchView view;
    view.mdDir = "C:\\Arch\\V002001";
    view.limit = limit > 0;
    view.limitValue = limit;
    RunEngine engine(view);
    engine.RunBatch(view.Settings(jobs));

    Left left;
    const fs::path arch = root / "Arch";
    for (auto it = fs::recursive_directory_iterator(arch, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), arch).generic_string();
        if (rel == "V002001" || rel.rfind("V002001/", 0) == 0) continue;
        left.files[rel] = it->is_directory() ? std::string("<dir>") : ReadHost(it->path());
    }
    left.log = MaskLogRunIds(MaskLogTimestamps(ReadHost(root / "Corvane" / "Quillmark.log")));
    const RunState& s = engine.State();
    left.counters = "outcome " + std::to_string(engine.Result().Outcome) + " processed " +
                    std::to_string(engine.Processed()) + " errors " +
                    std::to_string(engine.Errors()) + " known " + std::to_string(s.KnownCount) +
                    " unknown " + std::to_string(s.UnknownCount) + " longest " +
                    std::to_string(s.RunLongestLine) + " most " + std::to_string(s.RunMostLines);
    return left;
}

[[noreturn]] void Differ(const char* what, const std::string& detail) {
    std::fprintf(stderr, "JobsFuzz: with page threads, %s: %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& root = FuzzDriveC();
    static const bool logged = [&] {
        fs::create_directories(root / "Arch" / "V002001");
        return Log.SetPath("C:\\Corvane\\Quillmark.log") == 0;
    }();
    if (!logged || !fs::is_directory(root / "Arch" / "V002001")) {
        std::fputs("JobsFuzz: the fuzz drive was removed from outside\n", stderr);
        std::abort();
    }
    if (size == 0) return 0;

    const int32_t jobs = 2 + (data[0] >> 4) % 4;
    const int32_t limit = data[0] & 7;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    const fs::path volume = root / "Arch" / "V002001";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(volume, ec))
        fs::remove_all(entry.path(), ec);
    size_t from = 0;
    for (size_t n = 1; n <= kMaxFiles; ++n) {
        size_t to = rest.find(kSeparator, from);
        if (n == kMaxFiles) to = std::string::npos;
        char name[16];
        std::snprintf(name, sizeof name, "R%07zu.md", n);
        std::ofstream out(volume / name, std::ios::binary);
        out << rest.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (to == std::string::npos) break;
        from = to + sizeof kSeparator - 1;
    }

    const Left one = Convert(root, 1, limit);
    const Left many = Convert(root, jobs, limit);
    if (many.counters != one.counters)
        Differ("the outcome differs", one.counters + " / " + many.counters);
    if (many.log != one.log) Differ("the run log differs", "\n" + one.log + "----\n" + many.log);
    for (const auto& [name, bytes] : one.files) {
        const auto other = many.files.find(name);
        if (other == many.files.end()) Differ("an output differs", name + " is missing");
        if (other->second != bytes) Differ("an output differs", name + " has other bytes");
    }
    for (const auto& [name, bytes] : many.files)
        if (!one.files.count(name)) Differ("an output differs", name + " is new");
    return 0;
}
