// Cost of writing one report page: WritePdf on a typical 55-line Letter page.
// Run from the source root, where ttfonts/22815_LCOUR.ttf lives.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PdfWriter.h"
#include "win32/Win32Drives.h"

namespace {

// Three heading lines and 52 result rows make the 55 lines. Each ends in a line feed, and clearing
// first lets a used string be refilled.
void FillTypicalPage(std::string& mdf) {
    mdf.clear();
    mdf += "RUN DATE: 15/06/17        TAMSLEY REGIONAL HOSPITAL LAB        PAGE 1"
           "\n";
    mdf += "RUN TIME: 1432            CUMULATIVE REPORT                           "
           "\n";
    mdf += "RUN USER: OPER1                                                       "
           "\n";
    for (int i = 0; i < 52; ++i) {
        char line[128];
        // The padding makes each row 73 characters, well inside the buffer. Rows 0, 7, 14 up to 49
        // carry the H flag, 8 of the 52.
        std::snprintf(line, sizeof line, "%-12s %-24s %8.2f  %-10s %-8s      ", "PATIENT",
                      "GLUCOSE", 80.0 + i, "MG/DL", i % 7 == 0 ? "H" : "");
        mdf += std::string(line) + "\n";
    }
}

void BM_WritePdfTypicalPage(benchmark::State& state) {
    char tmpl[] = "/tmp/quillmark-bench-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if (!root) {
        state.SkipWithError("cannot create a temporary directory");
        return;
    }
    Win32MapDrive('C', root);

    std::string mdf;
    FillTypicalPage(mdf);
    // The views own no text, so mdf must stay alive and unchanged until the loop ends.
    const std::vector<std::string_view> lines = PageLinesOf(mdf);

    // Only this loop is timed; every pass writes to the same path.
    for (auto _ : state) {
        if (WritePdf(lines, 70, 68, "C:\\page.pdf", true) != PdfResult::OK) {
            // SkipWithError does not leave the loop by itself; break does, and the cleanup below
            // still runs.
            state.SkipWithError("WritePdf failed (is the font at ttfonts/22815_LCOUR.ttf?)");
            break;
        }
    }
    // One item is one page, so the rate reads as pages per second.
    state.SetItemsProcessed(state.iterations());

    std::error_code ec;
    // With ec, a failed removal is ignored instead of throwing.
    std::filesystem::remove_all(root, ec);
    Win32ResetDrives();
}
BENCHMARK(BM_WritePdfTypicalPage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
