// A print file as the run reads it: its header fields, the name they give
// its outputs, its report lines decoded and reformatted (the text of its
// .mdf), and what the reading noticed. ReadPrintFile makes one from the
// file's bytes and touches nothing else: no file, no log, no run. It reads
// in a pair of 1 MiB text buffers (PrintFileBuffers), one pair for each
// thread that reads; the PrintFile it gives owns its bytes and outlives them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/StreamMemory.h"

// The header fields of a print file (NUL-terminated, fixed widths) and the
// output base name made from them (empty: the report cannot be named).
struct PrintHeader {
    static constexpr int32_t kFieldSize = 32, kTokenSize = 128, kOutputBaseSize = 256;
    char RunDate[kFieldSize] = {};
    char RunTime[kFieldSize] = {};
    char PageText[kFieldSize] = {};
    char RunUser[kFieldSize] = {};
    char ReportToken[kTokenSize] = {};
    char OutputBase[kOutputBaseSize] = {};
};

struct PrintFile {
    PrintHeader Header;
    // The file as it was loaded, and the line end the loading adds to a
    // last line that has none (Bytes holds both).
    std::string Bytes;
    size_t LoadedSize = 0;
    // Where the reading stopped (an empty line ends a report): a copy of
    // the print file holds the text up to here.
    size_t ReadSize = 0;
    // The reformatted text, LF lines: the .mdf's bytes, and the page's lines.
    std::string Text;
    int32_t LineCount = 0; // report lines taken into Text
    // Raw lines of the file after where the reading stopped: an empty line
    // or a zero byte ends a report, and what follows is not converted.
    int32_t LinesNotRead = 0;
    int32_t LongestLine = 0;     // trimmed length of the longest of them
    int32_t NextLongestLine = 0; // and of the second longest
    // What a run log says about the reading, one line each, in order; each
    // is followed there by the print file's path.
    std::vector<std::string> Warnings;
};

// The file exactly as loaded.
inline std::string_view LoadedBytes(const PrintFile& file) {
    return std::string_view(file.Bytes.data(), file.LoadedSize);
}
// The text as far as it was read, for the copy of an unknown report.
inline std::string_view ReadBytes(const PrintFile& file) {
    return std::string_view(file.Bytes.data(), file.ReadSize);
}

// What an archival page of the file names as its source (see PdfSource):
// the print file's drive path, the title "<output name> (<volume>)" (the
// name its PDF is filed under first, and the input directory's name), and
// the SHA-256 of the file as loaded.
struct PdfSource;
PdfSource PageSourceOf(const std::string& inputPath, const std::string& baseName,
                       const PrintFile& file);

// The one rule of filing: a print file whose header names it is a known
// report; any other is an unknown one.
inline bool IsKnown(const PrintFile& file) {
    return file.Header.OutputBase[0] != '\0';
}
// A known report always gets a PDF; an unknown one only with more than five lines.
inline bool NeedsPdf(const PrintFile& file) {
    return IsKnown(file) || file.LineCount > 5;
}

// The two text buffers a print file is read in: the loaded file (CR LF
// lines) and its reformatted text (LF lines), kBufferSize bytes each.
class PrintFileBuffers {
  public:
    static constexpr uint32_t kBufferSize = 1048576;
    static constexpr int32_t kLineBufferSize = 4096;
    // The largest print file the input buffer holds (with the zero bytes
    // that follow its text).
    static constexpr uint32_t kMostBytes = kBufferSize - 8;

    // Commits both buffers; 0, or the Os code of the failed allocation.
    int32_t Allocate();
    void Free();
    bool Held() const { return m_input.Data() != nullptr; }
    // Loads the print file at `path` into the input buffer: 0, or the Os
    // code of the failed load (OS_BUFFER_TOO_SMALL: larger than the buffer).
    int32_t Load(const char* path);
    // The file Load loaded, whole.
    std::string_view Loaded() const;

  private:
    friend PrintFile ReadPrintFile(std::string_view bytes, PrintFileBuffers& buffers);
    friend PrintFile ReadLoadedPrintFile(PrintFileBuffers& buffers);
    friend void ReadLoadedPrintFile(PrintFileBuffers& buffers, PrintFile& file);
    CStreamMemory m_input;
    CStreamMemory m_text;
};

// Reads a print file from its bytes in `buffers`. Bytes beyond
// PrintFileBuffers::kMostBytes are not read (a run refuses such a file
// before it reads it: Load says OS_BUFFER_TOO_SMALL).
PrintFile ReadPrintFile(std::string_view bytes, PrintFileBuffers& buffers);
// The same with buffers of its own, for a single file.
PrintFile ReadPrintFile(std::string_view bytes);
// Reads the file that buffers.Load loaded, without copying it first.
PrintFile ReadLoadedPrintFile(PrintFileBuffers& buffers);
// The same into `file`, whose strings keep their room from the file it held
// before (a run reads hundreds of thousands of files).
void ReadLoadedPrintFile(PrintFileBuffers& buffers, PrintFile& file);
