// Cost of writing one report page: WritePdf on a typical 55-line Letter page.
// Run from the source root, where ttfonts/22815_LCOUR.ttf lives.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os/StreamMemory.h"
#include "pdf/PdfWriter.h"
#include "win32/Win32Drives.h"

namespace {

void FillTypicalPage(CStreamMemory& mdf) {
    mdf.Reset();
    mdf.AppendLine("RUN DATE: 15/06/17        TAMSLEY REGIONAL HOSPITAL LAB        PAGE 1");
    mdf.AppendLine("RUN TIME: 1432            CUMULATIVE REPORT                           ");
    mdf.AppendLine("RUN USER: OPER1                                                       ");
    for (int i = 0; i < 52; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%-12s %-24s %8.2f  %-10s %-8s      ", "PATIENT",
                      "GLUCOSE", 80.0 + i, "MG/DL", i % 7 == 0 ? "H" : "");
        mdf.AppendLine(line);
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

    CStreamMemory mdf;
    mdf.Allocate(1 << 20);
    mdf.SetTerminator("\n");
    FillTypicalPage(mdf);

    for (auto _ : state) {
        if (WritePdf(mdf, 70, 68, "C:\\page.pdf", true) != PdfResult::OK) {
            state.SkipWithError("WritePdf failed (is the font at ttfonts/22815_LCOUR.ttf?)");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    Win32ResetDrives();
}
BENCHMARK(BM_WritePdfTypicalPage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
