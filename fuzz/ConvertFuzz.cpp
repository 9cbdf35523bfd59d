// Fuzz target: the whole conversion of one arbitrary print file.
//
// Each input becomes the print file R0000001.md of a volume directory in a
// private temporary drive C:, is loaded and read (ReadLoadedPrintFile) and
// filed (Filer) with the run log, the .mdf copy and the CSV index switched
// on, exactly as in a batch run. After every conversion the filing is checked:
//   - the print file is unchanged, byte for byte;
//   - a conversion that succeeded counts the report once, known or unknown;
//     a failed one counts nothing;
//   - a known report has its PDF inside the PDF directory, a whole file that
//     starts "%PDF-" and ends with "%%EOF", and its CSV line names that PDF;
//   - an unknown report has its .md and .mdf copies in the unknown directory;
//   - nothing is written outside the run's directories.
// The output directories are emptied again after every input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "engine/CsvIndex.h"
#include "engine/Filer.h"
#include "engine/PrintFile.h"
#include "engine/ProcessObjects.h"
#include "win32/Win32Drives.h"

namespace fs = std::filesystem;

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "ConvertFuzz: %s\n", what);
        std::abort();
    }
}

std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void RemoveTree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

struct Fixture;
Fixture& Get();

struct Fixture {
    fs::path root; // host directory of C:
    fs::path volume, pdfDir, unknownDir, csv;
    RunState run;
    RunSettings settings;
    CsvIndex index;
    Filer filer{run, settings, index};
    PrintFileBuffers buffers;

    Fixture() {
        // The report font is read relative to the current directory; the
        // smoke and long runs start from the project root.
        char tmpl[] = "/tmp/quillmark-fuzz-XXXXXX";
        Check(mkdtemp(tmpl) != nullptr, "cannot make a temporary directory");
        root = tmpl;
        // The temporary drive goes when the process ends normally; a crash
        // leaves it for a look at what the input made.
        std::atexit([] { RemoveTree(Get().root); });
        Win32ClearDrives();
        Win32MapDrive('C', root.string());
        fs::create_directories(root / "Corvane");
        volume = root / "Arch" / "V002001";
        pdfDir = root / "Arch" / "V002001_PDF";
        unknownDir = root / "Arch" / "V002001_PDFUnknown";
        csv = root / "Arch" / "V2001_vellum.csv";
        fs::create_directories(volume);
        fs::create_directories(pdfDir);
        Log.SetPath("C:\\Corvane\\Quillmark.log");

        run.MdDir = "C:\\Arch\\V002001";
        run.PdfDir = run.MdDir + "_PDF";
        run.UnknownDir = run.MdDir + "_PDFUnknown";
        settings.MdfSave = true;
        settings.CreateCsv = true;
        Check(buffers.Allocate() == 0, "cannot commit the reading buffers");
    }

    static void Empty(const fs::path& dir) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            fs::remove_all(entry.path(), ec);
    }
};

Fixture& Get() {
    static Fixture* fixture = new Fixture; // lives for the process, like the run's objects
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = Get();
    RunState& s = f.run;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const fs::path inputHost = f.volume / "R0000001.md";
    {
        std::ofstream out(inputHost, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    Check(f.index.Open("C:\\Arch\\V2001_vellum.csv") == 0, "cannot make the CSV index");

    const int32_t known = s.KnownCount;
    const int32_t unknown = s.UnknownCount;
    ListedPrintFile listed;
    listed.InputPath = "C:\\Arch\\V002001\\R0000001.md";
    listed.Name = "R0000001.md";
    listed.BaseName = "R0000001";
    FiledPrintFile filed;
    int32_t result = f.buffers.Load(listed.InputPath.c_str());
    if (result == 0) {
        const PrintFile file = ReadLoadedPrintFile(f.buffers);
        result = f.filer.File(listed, file, nullptr, nullptr, filed);
    }
    f.index.Place();

    Check(ReadHost(inputHost) == input, "the print file was changed");
    const int32_t knownAdded = s.KnownCount - known;
    const int32_t unknownAdded = s.UnknownCount - unknown;
    if (result != 0) {
        Check(knownAdded == 0 && unknownAdded == 0, "a failed file was counted");
    } else {
        Check(knownAdded + unknownAdded == 1 && knownAdded >= 0 && unknownAdded >= 0,
              "a converted file was not counted exactly once");
    }

    const std::string csvText = ReadHost(f.csv);
    if (knownAdded == 1) {
        Check(!filed.Outputs.empty(), "a known report has no outputs");
        const std::string& pdfPath = filed.Outputs[0];
        const std::string prefix = s.PdfDir + "\\";
        Check(pdfPath.compare(0, prefix.size(), prefix) == 0 &&
                  pdfPath.find('\\', prefix.size()) == std::string::npos,
              "a known report's PDF is not in the PDF directory");
        const std::string pdf = ReadHost(Win32HostPath(pdfPath));
        Check(pdf.compare(0, 5, "%PDF-") == 0, "a known report's PDF is missing or not a PDF");
        Check(pdf.find("%%EOF") != std::string::npos, "a known report's PDF is not whole");
        Check(csvText == listed.InputPath + "|" + pdfPath + "\r\n",
              "the CSV line does not name the PDF");
    } else {
        Check(csvText.empty(), "a report that is not known has a CSV line");
    }
    if (unknownAdded == 1) {
        Check(fs::is_regular_file(f.unknownDir / "R0000001.md"),
              "an unknown report has no .md copy");
        Check(fs::is_regular_file(f.unknownDir / "R0000001.mdf"),
              "an unknown report has no .mdf copy");
    }

    // Nothing outside the run's directories: C: holds Corvane and Arch, and
    // Arch holds the volume, its two output directories and the CSV index.
    std::set<std::string> top, arch;
    for (const auto& e : fs::directory_iterator(f.root))
        top.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(f.root / "Arch"))
        arch.insert(e.path().filename().string());
    Check(top == std::set<std::string>{"Arch", "Corvane"}, "a file was written outside the run");
    for (const std::string& name : arch)
        Check(name == "V002001" || name == "V002001_PDF" || name == "V002001_PDFUnknown" ||
                  name == "V2001_vellum.csv",
              "a file was written outside the run's directories");
    std::set<std::string> volume;
    for (const auto& e : fs::directory_iterator(f.volume))
        volume.insert(e.path().filename().string());
    Check(volume == std::set<std::string>{"R0000001.md"}, "the input directory was changed");

    Fixture::Empty(f.pdfDir);
    Fixture::Empty(f.unknownDir);
    fs::remove(f.root / "Corvane" / "Quillmark.log");
    return 0;
}
