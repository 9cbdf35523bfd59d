// The print-file reader: the header fields are captured, each raw line is
// decoded and appended to the reformatted text, and the two longest line
// widths are kept for the page. Raw lines and the reformatted text are
// bounded by the buffers that hold them, and where one of them cuts the
// report the reader says so (PrintFile::Warnings) rather than losing it
// silently.
#include "engine/PrintFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decode/CMData.h"
#include "engine/HeaderText.h"
#include "engine/OutputNaming.h"
#include "os/OsCodes.h"
#include "os/Sha256.h"
#include "pdf/PdfWriter.h"

namespace {

// Each search starts where the previous one matched; a missing label
// gives -1, which resumes at the remembered search start.
void CaptureHeader(PrintHeader& h, CStreamMemory& input) {
    const int32_t date = input.Find("RUN DATE: ", 0);
    if (date < 0) return;
    input.CopyField(date + 10, h.RunDate, sizeof h.RunDate, " ");

    const int32_t page = input.Find(" PAGE ", date);
    if (page >= 0) input.CopyField(page + 6, h.PageText, sizeof h.PageText, " ");

    const int32_t time = input.Find("RUN TIME: ", page);
    if (time >= 0) input.CopyField(time + 10, h.RunTime, sizeof h.RunTime, " ");

    const int32_t user = input.Find("RUN USER: ", time);
    if (user >= 0) input.CopyField(user + 10, h.RunUser, sizeof h.RunUser, " ");

    const int32_t marker = input.Find(".R.,;", user);
    if (marker >= 0)
        TakeReportToken(input.Data(), input.TextAt(marker), h.ReportToken, sizeof h.ReportToken);
}

// Keeps the report's longest and second-longest trimmed line lengths.
void NoteLineWidth(PrintFile& file, int32_t width) {
    if (width <= file.NextLongestLine) return;
    if (width > file.LongestLine) {
        file.NextLongestLine = file.LongestLine;
        file.LongestLine = width;
    } else {
        file.NextLongestLine = width;
    }
}

// The raw lines of a text: its CR LF line ends, and a last line without one.
int32_t CountLines(std::string_view text) {
    int32_t lines = 0;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string_view::npos; at = end + 2)
        ++lines;
    return at < text.size() ? lines + 1 : lines;
}

template <typename... Args> std::string Formatted(const char* format, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The line loop over the loaded input; an empty line ends the report.
void ReadInput(CStreamMemory& input, CStreamMemory& mdf, PrintFile& file) {
    // The strings keep their room from an earlier file.
    file.Header = PrintHeader();
    file.LineCount = file.LongestLine = file.NextLongestLine = file.LinesNotRead = 0;
    file.Warnings.clear();
    CaptureHeader(file.Header, input);
    mdf.Reset();
    CMData decoder;

    char line[PrintFileBuffers::kLineBufferSize];
    for (;;) {
        const uint32_t before = input.CursorOffset();
        const int32_t length = input.GetLine(line, sizeof line);
        if (length <= 0) break;
        ++file.LineCount;

        // A raw line longer than the line buffer is decoded from its first
        // 4095 bytes; the rest of that line is left out of the report.
        const uint32_t rawLength = input.CursorOffset() - before - 2;
        if (rawLength > static_cast<uint32_t>(length))
            file.Warnings.push_back(Formatted("Warning, line %d cut to %d of its %u characters?",
                                              file.LineCount, length, rawLength));

        const char* text = decoder.Decode(line, length);
        const int32_t textLength = decoder.Length();
        const int32_t w = TrimmedLength(text, textLength, file.NextLongestLine);

        if (file.LineCount == 1) {
            mdf.Append(decoder.HeaderText());
            BuildOutputBase(file.Header);
            mdf.AppendLine(file.Header.OutputBase);
        }

        // Reformatted text that would not fit in mdf ends the report
        // after the last line that fits.
        const size_t room = mdf.Capacity() - mdf.CursorOffset();
        if (static_cast<size_t>(textLength) + 2 > room) {
            --file.LineCount;
            file.Warnings.push_back(Formatted(
                "Warning, reformatted text too long, report cut after line %d?", file.LineCount));
            break;
        }

        NoteLineWidth(file, w);
        mdf.AppendLine(text, static_cast<size_t>(textLength));
    }
    // The loaded text, and the line end a last line may have been given,
    // as far as the reading went.
    file.LoadedSize = input.LoadedSize();
    file.ReadSize = input.CursorOffset();
    file.Bytes.assign(input.Data(), std::max<size_t>(file.LoadedSize, file.ReadSize));
    file.LinesNotRead =
        CountLines(LoadedBytes(file).substr(std::min(file.ReadSize, file.LoadedSize)));
    file.Text.assign(mdf.Data(), mdf.CursorOffset());
}

} // namespace

int32_t PrintFileBuffers::Allocate() {
    if (!m_input.Data()) {
        const int32_t code = m_input.Allocate(kBufferSize);
        if (code != 0) return code;
        m_input.SetTerminator("\r\n");
    }
    if (!m_text.Data()) {
        const int32_t code = m_text.Allocate(kBufferSize);
        if (code != 0) return code;
        m_text.SetTerminator("\n");
    }
    return 0;
}

void PrintFileBuffers::Free() {
    m_input.Free();
    m_text.Free();
}

int32_t PrintFileBuffers::Load(const char* path) {
    return m_input.Load(path) == 0 ? 0 : m_input.LastError();
}

std::string_view PrintFileBuffers::Loaded() const {
    if (!m_input.Loaded()) return std::string_view();
    return std::string_view(m_input.Data(), m_input.LoadedSize());
}

PrintFile ReadLoadedPrintFile(PrintFileBuffers& buffers) {
    PrintFile file;
    ReadInput(buffers.m_input, buffers.m_text, file);
    return file;
}

void ReadLoadedPrintFile(PrintFileBuffers& buffers, PrintFile& file) {
    ReadInput(buffers.m_input, buffers.m_text, file);
}

PrintFile ReadPrintFile(std::string_view bytes, PrintFileBuffers& buffers) {
    if (buffers.Allocate() != 0) return PrintFile();
    // Room for the zero bytes and the terminator that follow a loaded text.
    const size_t most = PrintFileBuffers::kMostBytes;
    const size_t size = bytes.size() < most ? bytes.size() : most;
    buffers.m_input.LoadBytes(bytes.data(), static_cast<uint32_t>(size));
    PrintFile file;
    ReadInput(buffers.m_input, buffers.m_text, file);
    return file;
}

PrintFile ReadPrintFile(std::string_view bytes) {
    PrintFileBuffers buffers;
    return ReadPrintFile(bytes, buffers);
}

PdfSource PageSourceOf(const std::string& inputPath, const std::string& baseName,
                       const PrintFile& file) {
    PdfSource source(inputPath.c_str());
    if (!PdfArchival()) return source; // a plain page names no source
    const size_t name = inputPath.rfind('\\');
    const size_t dir = name == std::string::npos || name == 0 ? std::string::npos
                                                              : inputPath.rfind('\\', name - 1);
    const std::string volume = name == std::string::npos ? std::string()
                               : dir == std::string::npos
                                   ? inputPath.substr(0, name)
                                   : inputPath.substr(dir + 1, name - dir - 1);
    source.Title = (IsKnown(file) ? PdfFileName(file.Header, 1) : baseName + ".pdf") +
                   (volume.empty() ? std::string() : " (" + volume + ")");
    source.Sha256 = Sha256Hex(LoadedBytes(file));
    return source;
}
