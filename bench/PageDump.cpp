// quillmark-pagedump: runs the engine over a volume, as quillmark-batch
// --no-limit does, and writes down what every report's PDF holds, so that the
// benchmark's floor programs and the peer draw exactly the same page without
// doing any of the engine's own work.
//
// It is linked with libharu's call that sizes the page and the writer's
// call that places text wrapped (see bench/CMakeLists.txt), so what is
// recorded is what the writer drew, not a second reading of its rules. The list, one block per
// print file in the order the run took them:
//
//   F <host path of the print file>
//   P <host path of the PDF> <page width> <page height> <PDF size in bytes>
//   T <x> <y> <text>
//   ...
//
// P and T lines appear only for a file that got a PDF. Text never holds a
// line feed (the writer draws one reformatted line per call).
//
// Usage: quillmark-pagedump <drive path of the volume> <list file>
// with the drive letters mapped through QUILLMARK_DRIVES, from the directory
// that holds ttfonts/.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <hpdf.h>

#include "engine/RunEngine.h"
#include "engine/RunView.h"
#include "pdf/PdfPageText.h"
#include "win32/Win32Drives.h"

extern "C" {
HPDF_STATUS __real_QuillmarkTextOut(PdfPageText* page, HPDF_REAL xpos, HPDF_REAL ypos,
                                    const char* text);
HPDF_STATUS __real_HPDF_Page_SetSize(HPDF_Page page, HPDF_PageSizes size,
                                     HPDF_PageDirection direction);
}

namespace {

struct Line {
    float x, y;
    std::string text;
};

// The page of the file in progress.
struct Page {
    float width = 0, height = 0;
    std::vector<Line> lines;

    void Clear() {
        width = height = 0;
        lines.clear();
    }
} g_page;

RunEngine* g_engine = nullptr;
FILE* g_list = nullptr;

class DumpView : public RunView, public RunSink {
  public:
    void Progress(int32_t processed, int32_t known, int32_t unknown) override {
        m_position = processed;
    }
    void StatusChanged(const std::string& text) override { m_status = text; }
    void FileFiled(const FiledPrintFile& file) override {
        m_input = file.InputPath;
        m_pdf.clear();
        for (const std::string& output : file.Outputs)
            if (output.size() > 4 && output.compare(output.size() - 4, 4, ".pdf") == 0)
                m_pdf = output;
    }
    // The run's checks lay out a page of their own (the report font's
    // probe), which belongs to no print file: what is recorded starts here.
    void RunStarted(int32_t) override { g_page.Clear(); }

    // Called after every file: the block of the file just taken.
    void HandleInput() override {
        if (m_position <= m_written) return;
        m_written = m_position;
        const std::string input = Win32HostPath(m_input);
        std::fprintf(g_list, "F %s\n", input.c_str());
        // A page was laid out for this file: its PDF is where the engine put it.
        if (g_page.width > 0) {
            const std::string pdf = m_pdf.empty() ? std::string() : Win32HostPath(m_pdf);
            struct stat st {};
            const long long size = stat(pdf.c_str(), &st) == 0 ? st.st_size : -1;
            std::fprintf(g_list, "P %s %g %g %lld\n", pdf.c_str(), g_page.width, g_page.height,
                         size);
            for (const Line& line : g_page.lines)
                std::fprintf(g_list, "T %g %g %s\n", line.x, line.y, line.text.c_str());
        }
        g_page.Clear();
    }

    const std::string& Status() const { return m_status; }

  private:
    std::string m_dir;
    std::string m_status;
    std::string m_input; // the latest file filed
    std::string m_pdf;   // and its PDF; "" when it has none
    int32_t m_position = 0;
    int32_t m_written = 0;
};

} // namespace

extern "C" {

HPDF_STATUS __wrap_QuillmarkTextOut(PdfPageText* page, HPDF_REAL xpos, HPDF_REAL ypos,
                                    const char* text) {
    g_page.lines.push_back({xpos, ypos, text});
    return __real_QuillmarkTextOut(page, xpos, ypos, text);
}

HPDF_STATUS __wrap_HPDF_Page_SetSize(HPDF_Page page, HPDF_PageSizes size,
                                     HPDF_PageDirection direction) {
    const HPDF_STATUS status = __real_HPDF_Page_SetSize(page, size, direction);
    // A page is sized before its first line: what came before was another's.
    g_page.lines.clear();
    g_page.width = HPDF_Page_GetWidth(page);
    g_page.height = HPDF_Page_GetHeight(page);
    return status;
}

} // extern "C"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: quillmark-pagedump <drive path of the volume> <list file>\n", stderr);
        return 2;
    }
    g_list = std::fopen(argv[2], "w");
    if (!g_list) {
        std::perror(argv[2]);
        return 1;
    }
    DumpView view;
    RunEngine engine(view);
    engine.AttachSink(&view);
    g_engine = &engine;
    RunSettings settings; // every file, pre-deleted, no .mdf or CSV
    settings.MdDir = argv[1];
    settings.Limit = false;
    engine.RunBatch(settings);
    const bool written = std::fclose(g_list) == 0;
    std::printf("%s\n", view.Status().c_str());
    if (engine.Result().Outcome != RUN_COMPLETED || engine.Errors() != 0 || !written) {
        std::fprintf(stderr, "quillmark-pagedump: the run did not complete cleanly (%d failed)\n",
                     engine.Errors());
        return 1;
    }
    return 0;
}
