// Fuzz target: the report font and colour profile checks, together with what
// the program does with a file they let through.
//
// Each input is taken as a font and as a colour profile:
//   - the TrueType check (TrueTypeFault) either refuses it, or the input is
//     written to a file that becomes the report font, and a plain page and
//     an archival page are built with it, as a run builds them: libharu's
//     loader parses it and the page draws every byte value 32..255. Under
//     AddressSanitizer nothing it does may read or write out of bounds;
//     failing (a libharu error) is allowed.
//   - the ICC check (IccProfileFault) either refuses it, or the input is
//     loaded as the colour profile (which may still refuse its version or
//     colour space, but never call it no profile) and an archival page with
//     the real report font carries it.
// The seeds are the real report font and sRGB.icc; scripts/fuzz-smoke and the
// replay test take them from ttfonts/ and /usr/share/color/icc/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf/FileChecks.h"
#include "pdf/PdfWriter.h"
#include "FuzzDrive.h"

namespace fs = std::filesystem;

namespace {

const char kRealFont[] = "ttfonts/22815_LCOUR.ttf";
const char kRealProfile[] = "/usr/share/color/icc/sRGB.icc";

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FontIccFuzz: %s\n", what);
        std::abort();
    }
}

void WriteHost(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(static_cast<bool>(out), "cannot write the input's file");
}

// The page a run would build: every byte value a print file can hold, on
// lines of the report's width.
void BuildPage(bool archival) {
    Check(SetPdfArchival(archival, 1700000000), "archival pages refused with a profile loaded");
    std::string text;
    for (int c = 32; c < 256; ++c) {
        text += static_cast<char>(c);
        if (text.size() % 81 == 80 || c == 255) text += '\n';
    }
    PdfPage page;
    BuildPdfPage(PageLinesOf(text), 80, 64, page, "C:\\KvExports\\V002001\\R0000001.md");
    // Each input parses its font afresh, as a run does after the file changed.
    WritePdfRelease();
    SetPdfArchival(false, 0);
}

bool g_haveProfile = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path dir = FuzzDriveC();
    static const bool ready = [] {
        // Run from the project root (as fuzz-smoke does): the real font and
        // profile are the reference the inputs are mutated from.
        g_haveProfile = LoadPdfColourProfile(kRealProfile).empty();
        return true;
    }();
    (void)ready;
    const fs::path input = dir / "input.bin";
    WriteHost(input, data, size);

    if (TrueTypeFault(data, size).empty()) {
        Check(SetPdfFontFile(input.c_str()), "the font's path does not fit");
        BuildPage(false);
        if (g_haveProfile) BuildPage(true);
        SetPdfFontFile(kRealFont);
    }

    if (IccProfileFault(data, size).empty()) {
        const std::string why = LoadPdfColourProfile(input.c_str());
        Check(why.find("no ICC profile") == std::string::npos,
              "a profile the check let through was called no profile");
        if (why.empty()) {
            SetPdfFontFile(kRealFont);
            BuildPage(true);
        }
        g_haveProfile = LoadPdfColourProfile(kRealProfile).empty();
    }
    return 0;
}
