// Report conversion and filing: one print file is read, its header fields
// captured and its lines decoded into reformatted text (ReadReport), then
// filed (FileReport) as a known report (a PDF named after its header, its
// .mdf and CSV line when asked for) or an unknown one (copies of the print
// file and its text, and a PDF when it has more than five lines).
//
// A few failures that would otherwise pass unnoticed are handled here: a PDF
// that could not be written (or for which no free name was left) makes the
// file a failed one, with a log line, no known count and no CSV line, and so
// does an unknown report whose copies could not be saved; a known report's
// .mdf that could not be saved leaves the report filed as known, and the
// run counts it among the outputs not written; every output not written is
// recorded with the file; every failed file is logged with the path of its
// print file; header fields, raw lines and the reformatted text are bounded
// by the buffers that hold them.
#include <cstring>
#include <string>

#include "decode/CMData.h"
#include "engine/LogError.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "engine/ReportHeader.h"
#include "engine/RunEngine.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsLock.h"
#include "os/OsStaged.h"
#include "pdf/PdfWriter.h"

namespace {

std::string Join(const std::string& dir, const std::string& name) {
    return dir + "\\" + name;
}

// What the PDF writer's answer means, for the log. A failed file write is
// FAILED too: the writer's error record then holds the Os code as its
// detail number.
std::string PdfResultText(PdfResult result) {
    switch (result) {
    case PdfResult::OK:
        return "PDF: page written";
    case PdfResult::FAILED:
        return "PDF: page not made (" + PdfLastErrorLine() + ")";
    case PdfResult::CREATOR_FAILED:
    case PdfResult::AUTHOR_FAILED:
    case PdfResult::KEYWORDS_FAILED:
        return "PDF: a document entry could not be set";
    case PdfResult::NAME_TAKEN:
        return "PDF: the name is taken";
    }
    return "PDF: unknown result";
}

// What a page that was not written gives ConvertMdFile, whatever the
// writer's reason: the Os code of a failed write (RunEngine::kPdfWriteFailed).
// The writer's own result is in the file's log lines.
int32_t OsCodeOfPdfResult(PdfResult written) {
    return written == PdfResult::OK ? 0 : RunEngine::kPdfWriteFailed;
}

// True when the report's page was written at s.PdfPath (`written` is the
// PDF writer's answer); a failure is logged with the page's and the print
// file's path.
bool ReportPdfWritten(const RunState& s, PdfResult written) {
    if (written == PdfResult::OK) return true;
    LogError("!Error, cannot write PDF file?", PdfResultNumber(written), PdfResultText(written),
             "path", s.PdfPath);
    Log.Write(" ... input: %s", s.InputPath.c_str());
    return false;
}

// The report's page: built ahead by the page builders (`ahead`), or made
// here from MdfBuffer.
const PdfPage& PageToFile(const RunState& s, const PdfPage* ahead) {
    static thread_local PdfPage builtHere;
    if (ahead) return *ahead;
    BuildPdfPage(MdfBuffer, s.ReportLongestLine, s.ReportNextLongestLine, builtHere,
                 s.InputPath.c_str());
    return builtHere;
}

// Files a known report's page under the first candidate name that is free;
// s.PdfPath is the last name tried. NAME_TAKEN when all are taken: nothing
// is overwritten. A name counts as taken when anything but a directory has
// it. The page is written once under a temporary name and renamed to the
// first name nothing has, which is also the look at the name; only when the
// rename finds something there is the name looked at as well (a directory
// leaves it to be taken, and the rename onto it says why it cannot be).
PdfResult PlaceUnderFreeName(RunState& s, const PdfPage& page) {
    s.PdfPath = Join(s.PdfDir, PdfFileName(s, 1));
    PdfResult written = StagePdfPage(page, s.PdfPath.c_str());
    const bool staged = written == PdfResult::OK && page.Result == PdfResult::OK;
    if (staged || page.Result != PdfResult::OK) written = PdfResult::NAME_TAKEN;
    for (int n = 1; n <= RunEngine::kMaxPdfCandidates && written == PdfResult::NAME_TAKEN; ++n) {
        s.PdfPath = Join(s.PdfDir, PdfFileName(s, n));
        if (staged) written = PlaceStagedPdf(s.PdfPath.c_str(), false);
        if (written == PdfResult::NAME_TAKEN && !Os.FileExists(s.PdfPath.c_str()))
            written = staged ? PlaceStagedPdf(s.PdfPath.c_str(), true) : page.Result;
    }
    if (staged && written != PdfResult::OK) OsDiscardStaged(s.PdfPath.c_str());
    return written;
}

// Nothing of the previous report may carry over into this one's names.
void StartFileFields(RunState& s, const char* inputPath) {
    s.InputPath = inputPath;
    s.MdfPath = Join(s.PdfDir, s.MdfName);
    s.RunDate[0] = s.RunTime[0] = s.PageText[0] = s.RunUser[0] = '\0';
    s.ReportToken[0] = '\0';
    s.OutputBase[0] = '\0';
}

// Keeps the report's longest and second-longest trimmed line lengths.
void NoteLineWidth(RunState& s, int32_t width) {
    if (width <= s.ReportNextLongestLine) return;
    if (width > s.ReportLongestLine) {
        s.ReportNextLongestLine = s.ReportLongestLine;
        s.ReportLongestLine = width;
    } else {
        s.ReportNextLongestLine = width;
    }
}

} // namespace

int32_t TrimmedLength(const char* text, int32_t floor) {
    return TrimmedLength(text, static_cast<int32_t>(std::strlen(text)), floor);
}

int32_t TrimmedLength(const char* text, int32_t length, int32_t floor) {
    // Only a line that could become one of the two longest is scanned.
    if (length <= floor) return floor;
    while (length > floor && text[length - 1] == ' ')
        --length;
    return length;
}

void TakeReportToken(const char* textStart, const char* marker, char* token, size_t tokenSize) {
    if (tokenSize == 0) return;
    token[0] = '\0';
    const char* comma = marker;
    while (comma > textStart && comma[-1] != ',')
        --comma;
    if (comma == textStart) return; // no comma before the marker
    const char* end = marker + 3;   // the ".R." of ".R.,;"
    size_t length = static_cast<size_t>(end - comma);
    if (length > tokenSize - 1) length = tokenSize - 1;
    std::memcpy(token, comma, length);
    token[length] = '\0';
}

void RunEngine::CaptureHeader(RunState& s, CStreamMemory& input) {
    // Each search starts where the previous one matched; a missing label
    // gives -1, which resumes at the remembered search start.
    const int32_t date = input.Find("RUN DATE: ", 0);
    if (date < 0) return;
    input.CopyField(date + 10, s.RunDate, sizeof s.RunDate, " ");

    const int32_t page = input.Find(" PAGE ", date);
    if (page >= 0) input.CopyField(page + 6, s.PageText, sizeof s.PageText, " ");

    const int32_t time = input.Find("RUN TIME: ", page);
    if (time >= 0) input.CopyField(time + 10, s.RunTime, sizeof s.RunTime, " ");

    const int32_t user = input.Find("RUN USER: ", time);
    if (user >= 0) input.CopyField(user + 10, s.RunUser, sizeof s.RunUser, " ");

    const int32_t marker = input.Find(".R.,;", user);
    if (marker >= 0)
        TakeReportToken(input.Data(), input.TextAt(marker), s.ReportToken, sizeof s.ReportToken);
}

int32_t RunEngine::ConvertMdFile(const char* inputPath) {
    int32_t lineCount = 0;
    const int32_t read = ReadReport(m_state, InputBuffer, MdfBuffer, inputPath, lineCount);
    if (read != 0) return read;
    return FileReport(lineCount, nullptr);
}

int32_t RunEngine::ReadReport(RunState& s, CStreamMemory& input, CStreamMemory& mdf,
                              const char* inputPath, int32_t& lineCount) {
    StartFileFields(s, inputPath);

    if (input.Load(inputPath) != 0) {
        const int32_t code = input.LastError();
        LogError("!Error, cannot open *.md input file?", code, "path", s.InputPath);
        if (code == OS_BUFFER_TOO_SMALL)
            Log.Write(" ... the print file is too large: it does not fit the %u-byte (1 MiB) "
                      "buffer a report is read into, so it was not converted",
                      input.Capacity());
        return code;
    }

    CaptureHeader(s, input);
    mdf.Reset();
    CMData decoder;

    // The line loop; an empty line ends the report.
    s.ReportLongestLine = 0;
    s.ReportNextLongestLine = 0;
    lineCount = 0;
    char line[kLineBufferSize];
    for (;;) {
        const uint32_t before = input.CursorOffset();
        const int32_t length = input.GetLine(line, sizeof line);
        if (length <= 0) break;
        ++lineCount;

        // A raw line longer than the line buffer is decoded from its first
        // 4095 bytes; the rest of that line is left out of the report.
        const uint32_t rawLength = input.CursorOffset() - before - 2;
        if (rawLength > static_cast<uint32_t>(length)) {
            Log.Write("Warning, line %d cut to %d of its %u characters?", lineCount, length,
                      rawLength);
            Log.Write(" ... path: %s", s.InputPath.c_str());
        }

        const char* text = decoder.Decode(line, length);
        const int32_t textLength = decoder.Length();
        const int32_t w = TrimmedLength(text, textLength, s.ReportNextLongestLine);

        if (lineCount == 1) {
            mdf.Append(decoder.HeaderText());
            BuildOutputBase(s);
            mdf.AppendLine(s.OutputBase);
        }

        // Reformatted text that would not fit in mdf ends the report
        // after the last line that fits.
        const size_t room = mdf.Capacity() - mdf.CursorOffset();
        if (static_cast<size_t>(textLength) + 2 > room) {
            --lineCount;
            Log.Write("Warning, reformatted text too long, report cut after line %d?", lineCount);
            Log.Write(" ... path: %s", s.InputPath.c_str());
            break;
        }

        NoteLineWidth(s, w);
        mdf.AppendLine(text, static_cast<size_t>(textLength));
    }
    return 0;
}

void RunEngine::MakeUnknownDir() {
    RunState& s = m_state;
    // An existing directory is fine; anything else by that name (a file
    // gives "already exists" too) is not.
    const int32_t made = Os.MakeDir(s.UnknownDir.c_str());
    m_unknownDirMade = made == 0 || Os.DirExists(s.UnknownDir.c_str());
    if (!m_unknownDirMade) {
        LogError("!Error, cannot make unknown directory?", made, "dir", s.UnknownDir);
        return;
    }
    // Made by another account since the run's checks (it was not there
    // then): nothing is written into it.
    const std::string others = OsDirOthersControl(s.UnknownDir.c_str(), true);
    m_unknownDirForeign = !others.empty();
    if (m_unknownDirForeign) {
        Log.Write("!Error, another account controls the unknown directory?");
        Log.Write(" ... dir: %s (%s)", s.UnknownDir.c_str(), others.c_str());
    }
}

void RunEngine::AddOutput(const std::string& path, const void* bytes, size_t size) {
    m_filed.Outputs.push_back(path);
    m_filed.OutputBytes.emplace_back(static_cast<const char*>(bytes), size);
}

void RunEngine::AddOutputError(const std::string& path, int32_t code) {
    m_filed.Errors.push_back({path, code});
}

int32_t RunEngine::FileReport(int32_t lineCount, const PdfPage* page) {
    // A report is known when its header gave it an output base name.
    if (m_state.OutputBase[0] == '\0') return FileUnknown(lineCount, page);
    return FileKnown(lineCount, page);
}

int32_t RunEngine::FileUnknown(int32_t lineCount, const PdfPage* page) {
    RunState& s = m_state;
    // Copies of the print file and its text, and a PDF when the report has
    // more than five lines.
    // The directory is made for the run's first unknown report. After
    // that it is made again only when a copy cannot be saved (it may
    // have gone since), before the copy is tried once more: the files,
    // and the log of any failure, are those of making it every time.
    const bool makingNow = !m_unknownDirMade;
    if (makingNow) MakeUnknownDir();
    if (m_unknownDirForeign) {
        AddOutputError(Join(s.UnknownDir, s.MdName), OS_ACCESS_DENIED);
        Log.Write("!Error, unknown report not filed?");
        Log.Write(" ... input: %s", s.InputPath.c_str());
        return OS_ACCESS_DENIED;
    }
    // A report whose copies could not be saved is not filed: it fails.
    int32_t copyFailed = 0;
    const std::string mdCopy = Join(s.UnknownDir, s.MdName);
    int32_t saved = InputBuffer.Save(mdCopy.c_str());
    if (saved != 0 && !makingNow) {
        MakeUnknownDir();
        saved = InputBuffer.Save(mdCopy.c_str());
    }
    if (saved == 0) AddOutput(mdCopy, InputBuffer.Data(), InputBuffer.CursorOffset());
    if (saved != 0) {
        copyFailed = InputBuffer.LastError();
        LogError("!Error, cannot save *.md copy?", copyFailed, "path", mdCopy);
        AddOutputError(mdCopy, copyFailed);
    }
    const std::string mdfCopy = Join(s.UnknownDir, s.MdfName);
    if (MdfBuffer.Save(mdfCopy.c_str()) == 0) {
        AddOutput(mdfCopy, MdfBuffer.Data(), MdfBuffer.CursorOffset());
    } else {
        if (copyFailed == 0) copyFailed = MdfBuffer.LastError();
        LogError("!Error, cannot save *.mdf copy?", MdfBuffer.LastError(), "path", mdfCopy);
        AddOutputError(mdfCopy, MdfBuffer.LastError());
    }
    if (copyFailed != 0) {
        Log.Write(" ... input: %s", s.InputPath.c_str());
        return copyFailed;
    }
    if (lineCount > 5) {
        s.PdfPath = Join(s.UnknownDir, s.PdfName);
        const PdfPage& built = PageToFile(s, page);
        const PdfResult written = SavePdfPage(built, s.PdfPath.c_str(), true);
        if (!ReportPdfWritten(s, written)) {
            AddOutputError(s.PdfPath, OsCodeOfPdfResult(written));
            return OsCodeOfPdfResult(written);
        }
        AddOutput(s.PdfPath, built.Bytes.data(), built.Bytes.size());
    }
    ++s.UnknownCount;
    return 0;
}

int32_t RunEngine::FileKnown(int32_t lineCount, const PdfPage* page) {
    RunState& s = m_state;
    // The page is built from the reformatted text, which moves the buffer's
    // cursor: its size is taken before.
    const uint32_t mdfSize = MdfBuffer.CursorOffset();
    bool mdfSaved = false;
    if (Settings.MdfSave) {
        mdfSaved = MdfBuffer.Save(s.MdfPath.c_str()) == 0;
        if (!mdfSaved) {
            LogError("!Error, cannot save *.mdf file?", MdfBuffer.LastError(), "path", s.MdfPath);
            Log.Write(" ... input: %s", s.InputPath.c_str());
            AddOutputError(s.MdfPath, MdfBuffer.LastError());
        }
    }
    if (s.ReportLongestLine > s.RunLongestLine) {
        s.RunLongestLine = s.ReportLongestLine;
        s.RunLongestLineFile = s.MdfPath;
    }
    if (lineCount > s.RunMostLines) {
        s.RunMostLines = lineCount;
        s.RunMostLinesFile = s.MdfPath;
    }

    // The first candidate name that is free; when all are taken nothing is
    // overwritten and the file counts as failed.
    const PdfPage& built = PageToFile(s, page);
    const PdfResult written = PlaceUnderFreeName(s, built);
    if (written == PdfResult::NAME_TAKEN) {
        Log.Write("!Error, no free PDF file name?, all %d taken", int(kMaxPdfCandidates));
        Log.Write(" ... path: %s", Join(s.PdfDir, PdfFileName(s, 1)).c_str());
        Log.Write(" ... input: %s", s.InputPath.c_str());
        AddOutputError(Join(s.PdfDir, PdfFileName(s, 1)), OsCodeOfPdfResult(written));
        return OsCodeOfPdfResult(written);
    }

    if (!ReportPdfWritten(s, written)) {
        AddOutputError(s.PdfPath, OsCodeOfPdfResult(written));
        if (mdfSaved) AddOutput(s.MdfPath, MdfBuffer.Data(), mdfSize);
        return OsCodeOfPdfResult(written);
    }
    AddOutput(s.PdfPath, built.Bytes.data(), built.Bytes.size());
    if (mdfSaved) AddOutput(s.MdfPath, MdfBuffer.Data(), mdfSize);
    ++s.KnownCount;
    if (Settings.CreateCsv && !m_csvTorn) {
        const std::string line = s.InputPath + "|" + s.PdfPath + "\r\n";
        const int32_t written = CsvIndex.Write(line.data(), static_cast<uint32_t>(line.size()));
        if (written == static_cast<int32_t>(line.size())) {
            m_csvBytes += written;
        } else {
            // The report is filed; its index line is missing, and the run
            // says so. A line written in part (a full disk) would name a PDF
            // that is not there: the index is cut back to its last whole
            // line, or, when even that fails, never put in place.
            const int32_t code =
                written < 0 && CsvIndex.LastError() != 0 ? CsvIndex.LastError() : OS_WRITE_ERROR;
            LogError("!Error, cannot write CSV index line?", code, "input", s.InputPath);
            if (written != 0 && CsvIndex.Truncate(m_csvBytes) != 0) m_csvTorn = true;
            m_csvFailed = true;
        }
    }
    return 0;
}
