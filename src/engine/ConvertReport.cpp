// Report conversion and filing: one print file is read, its header fields
// captured and its lines decoded into reformatted text (ReadReport), then
// filed (FileReport) as a known report (a PDF named after its header, its
// .mdf and CSV line when asked for) or an unknown one (copies of the print
// file and its text, and a PDF when it has more than five lines).
//
// A few failures that would otherwise pass unnoticed are handled here: a PDF
// that could not be written (or for which no free name was left) makes the
// file a failed one, with a log line, no known count and no CSV line, and so
// does an unknown report whose copies could not be saved; every failed file
// is logged with the path of its print file; header fields, raw lines and the
// reformatted text are bounded by the buffers that hold them.
#include <cstring>
#include <string>

#include "decode/CMData.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "engine/ReportHeader.h"
#include "engine/RunEngine.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsStaged.h"
#include "pdf/PdfWriter.h"

namespace {

std::string Join(const std::string& dir, const std::string& name) {
    return dir + "\\" + name;
}

// The " ... " line that follows a log line with an error number: the
// number's text, so that a reader of the log needs no table.
void LogErrorText(int32_t code) {
    Log.Write(" ... error: %s", OsErrorText(code));
}

// The same for the PDF writer's answer, which is its own result or, for a
// failed file write, an Os code.
void LogPdfResultText(int32_t code) {
    switch (code) {
    case PDF_FAILED: {
        Log.Write(" ... error: PDF: page not made (%s)", PdfLastErrorLine().c_str());
        return;
    }
    case PDF_CREATOR_FAILED:
    case PDF_AUTHOR_FAILED:
    case PDF_KEYWORDS_FAILED:
        Log.Write(" ... error: PDF: a document entry could not be set");
        return;
    default:
        LogErrorText(code);
    }
}

// True when the report's page was written at s.PdfPath (`written` is the
// PDF writer's answer); a failure is logged with the page's and the print
// file's path.
bool ReportPdfWritten(const RunState& s, int32_t written) {
    if (written == PDF_OK) return true;
    Log.Write("!Error, cannot write PDF file?, E=%d", written);
    LogPdfResultText(written);
    Log.Write(" ... path: %s", s.PdfPath.c_str());
    Log.Write(" ... input: %s", s.InputPath.c_str());
    return false;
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

    // Nothing of the previous report may carry over into this one's names.
    s.InputPath = inputPath;
    s.MdfPath = Join(s.PdfDir, s.MdfName);
    s.RunDate[0] = s.RunTime[0] = s.PageText[0] = s.RunUser[0] = '\0';
    s.ReportToken[0] = '\0';
    s.OutputBase[0] = '\0';

    if (input.Load(inputPath) != 0) {
        const int32_t code = input.LastError();
        Log.Write("!Error, cannot open *.md input file?, E=%d", code);
        LogErrorText(code);
        Log.Write(" ... path: %s", s.InputPath.c_str());
        return code;
    }

    CaptureHeader(s, input);
    mdf.Reset();
    CMData decoder;

    // The line loop; an empty line ends the report.
    s.ReportLongestLine = 0;
    s.ReportNextLongestLine = 0;
    lineCount = 0;
    char line[LINE_BUFFER_SIZE];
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

        if (w > s.ReportNextLongestLine) {
            if (w > s.ReportLongestLine) {
                s.ReportNextLongestLine = s.ReportLongestLine;
                s.ReportLongestLine = w;
            } else {
                s.ReportNextLongestLine = w;
            }
        }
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
        Log.Write("!Error, cannot make unknown directory?, E=%d", made);
        LogErrorText(made);
        Log.Write(" ... dir: %s", s.UnknownDir.c_str());
    }
}

void RunEngine::AddOutput(const std::string& path, const void* bytes, size_t size) {
    m_filed.Outputs.push_back(path);
    m_filed.OutputBytes.emplace_back(static_cast<const char*>(bytes), size);
}

int32_t RunEngine::FileReport(int32_t lineCount, const PdfPage* page) {
    RunState& s = m_state;
    // A page built here, when the page builders did not build it ahead.
    static thread_local PdfPage builtHere;

    // A report is known when its header gave it an output base name.
    if (s.OutputBase[0] == '\0') {
        // Unknown route: copies of the print file and its text, and a PDF
        // when the report has more than five lines.
        // The directory is made for the run's first unknown report. After
        // that it is made again only when a copy cannot be saved (it may
        // have gone since), before the copy is tried once more: the files,
        // and the log of any failure, are those of making it every time.
        const bool makingNow = !m_unknownDirMade;
        if (makingNow) MakeUnknownDir();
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
            Log.Write("!Error, cannot save *.md copy?, E=%d", copyFailed);
            LogErrorText(copyFailed);
            Log.Write(" ... path: %s", mdCopy.c_str());
        }
        const std::string mdfCopy = Join(s.UnknownDir, s.MdfName);
        if (MdfBuffer.Save(mdfCopy.c_str()) == 0) {
            AddOutput(mdfCopy, MdfBuffer.Data(), MdfBuffer.CursorOffset());
        } else {
            if (copyFailed == 0) copyFailed = MdfBuffer.LastError();
            Log.Write("!Error, cannot save *.mdf copy?, E=%d", MdfBuffer.LastError());
            LogErrorText(MdfBuffer.LastError());
            Log.Write(" ... path: %s", mdfCopy.c_str());
        }
        if (copyFailed != 0) {
            Log.Write(" ... input: %s", s.InputPath.c_str());
            return copyFailed;
        }
        if (lineCount > 5) {
            s.PdfPath = Join(s.UnknownDir, s.PdfName);
            if (!page) {
                BuildPdfPage(MdfBuffer, s.ReportLongestLine, s.ReportNextLongestLine, builtHere,
                             s.InputPath.c_str());
                page = &builtHere;
            }
            const int32_t written = SavePdfPage(*page, s.PdfPath.c_str(), true);
            if (!ReportPdfWritten(s, written)) return PDF_WRITE_FAILED;
            AddOutput(s.PdfPath, page->bytes.data(), page->bytes.size());
        }
        ++s.UnknownCount;
        return 0;
    }

    // Known route. The page is built from the reformatted text, which moves
    // the buffer's cursor: its size is taken before.
    const uint32_t mdfSize = MdfBuffer.CursorOffset();
    bool mdfSaved = false;
    if (Settings.MdfSave) {
        mdfSaved = MdfBuffer.Save(s.MdfPath.c_str()) == 0;
        if (!mdfSaved) {
            Log.Write("!Error, cannot save *.mdf file?, E=%d", MdfBuffer.LastError());
            LogErrorText(MdfBuffer.LastError());
            Log.Write(" ... path: %s", s.MdfPath.c_str());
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
    // overwritten and the file counts as failed. A name counts as taken when
    // anything but a directory has it. The page is written once under a
    // temporary name and renamed to the first name nothing has, which is
    // also the look at the name; only when the rename finds something there
    // is the name looked at as well (a directory leaves it to be taken, and
    // the rename onto it says why it cannot be).
    if (!page) {
        BuildPdfPage(MdfBuffer, s.ReportLongestLine, s.ReportNextLongestLine, builtHere,
                     s.InputPath.c_str());
        page = &builtHere;
    }
    s.PdfPath = Join(s.PdfDir, PdfFileName(s, 1));
    int32_t written = StagePdfPage(*page, s.PdfPath.c_str());
    const bool staged = written == PDF_OK && page->result == PDF_OK;
    if (staged || page->result != PDF_OK) written = PDF_NAME_TAKEN;
    for (int n = 1; n <= MAX_PDF_CANDIDATES && written == PDF_NAME_TAKEN; ++n) {
        s.PdfPath = Join(s.PdfDir, PdfFileName(s, n));
        if (staged) written = PlaceStagedPdf(s.PdfPath.c_str(), false);
        if (written == PDF_NAME_TAKEN && !Os.FileExists(s.PdfPath.c_str()))
            written = staged ? PlaceStagedPdf(s.PdfPath.c_str(), true) : page->result;
    }
    if (staged && written != PDF_OK) OsDiscardStaged(s.PdfPath.c_str());
    if (written == PDF_NAME_TAKEN) {
        Log.Write("!Error, no free PDF file name?, all %d taken", int(MAX_PDF_CANDIDATES));
        Log.Write(" ... path: %s", Join(s.PdfDir, PdfFileName(s, 1)).c_str());
        Log.Write(" ... input: %s", s.InputPath.c_str());
        return PDF_WRITE_FAILED;
    }

    if (!ReportPdfWritten(s, written)) {
        if (mdfSaved) AddOutput(s.MdfPath, MdfBuffer.Data(), mdfSize);
        return PDF_WRITE_FAILED;
    }
    AddOutput(s.PdfPath, page->bytes.data(), page->bytes.size());
    if (mdfSaved) AddOutput(s.MdfPath, MdfBuffer.Data(), mdfSize);
    ++s.KnownCount;
    if (Settings.CreateCsv &&
        CsvIndex.WriteFmt("%s|%s\n", s.InputPath.c_str(), s.PdfPath.c_str()) <= 0) {
        // The report is filed; its index line is missing, and the run says so.
        Log.Write("!Error, cannot write CSV index line?, E=%d", CsvIndex.LastError());
        LogErrorText(CsvIndex.LastError());
        Log.Write(" ... input: %s", s.InputPath.c_str());
        m_csvFailed = true;
    }
    return 0;
}
