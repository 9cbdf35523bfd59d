// The filer (see Filer.h). A few failures that would otherwise pass
// unnoticed are handled here: a PDF that could not be written (or for which
// no free name was left) makes the file a failed one, with a log line, no
// known count and no CSV line, and so does an unknown report whose copies
// could not be saved; a known report's .mdf that could not be saved leaves
// the report filed as known, and the run counts it among the outputs not
// written; every output not written is recorded with the file; every
// failed file is logged with the path of its print file.
#include "engine/Filer.h"

#include <string>

#include "engine/CsvIndex.h"
#include "engine/LogError.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "os/Os.h"
#include "os/OsCodes.h"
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

// What a page that was not written makes of the file, whatever the
// writer's reason: the Os code of a failed write (Filer::kPdfWriteFailed).
// The writer's own result is in the file's log lines.
int32_t OsCodeOfPdfResult(PdfResult written) {
    return written == PdfResult::OK ? 0 : Filer::kPdfWriteFailed;
}

// True when the page was written at pdfPath (`written` is the PDF writer's
// answer); a failure is logged with the page's and the print file's path.
bool PdfWritten(const std::string& pdfPath, const std::string& inputPath, PdfResult written) {
    if (written == PdfResult::OK) return true;
    LogError("!Error, cannot write PDF file?", PdfResultNumber(written), PdfResultText(written),
             "path", pdfPath);
    Log.Write(" ... input: %s", inputPath.c_str());
    return false;
}

// The file's page: built ahead (`ahead`), or made here from its text into
// `here`.
const PdfPage& PageToFile(const ListedPrintFile& listed, const PrintFile& file,
                          const PdfPage* ahead, PdfPage& here) {
    if (ahead) return *ahead;
    BuildPdfPage(PageLinesOf(file.Text), file.LongestLine, file.NextLongestLine, here,
                 PageSourceOf(listed.InputPath, listed.BaseName, file));
    return here;
}

// Files a known report's page under the first candidate name that is free;
// pdfPath is the last name tried. NAME_TAKEN when all are taken: nothing is
// overwritten. A name counts as taken when anything but a directory has it.
// The page is written once under a temporary name and renamed to the first
// name nothing has, which is also the look at the name; only when the
// rename finds something there is the name looked at as well (a directory
// leaves it to be taken, and the rename onto it says why it cannot be).
// A page written ahead (`ahead`, held) is offered to the names as it is.
PdfResult PlaceUnderFreeName(const std::string& pdfDir, const PrintHeader& header,
                             const PdfPage& page, OsStagedFile& ahead, std::string& pdfPath) {
    pdfPath = Join(pdfDir, PdfFileName(header, 1));
    PdfResult written = PdfResult::OK;
    if (ahead.Held() && page.Result == PdfResult::OK)
        OsGiveStaged(std::move(ahead));
    else
        written = StagePdfPage(page, pdfPath.c_str());
    const bool staged = written == PdfResult::OK && page.Result == PdfResult::OK;
    if (staged || page.Result != PdfResult::OK) written = PdfResult::NAME_TAKEN;
    for (int n = 1; n <= Filer::kMaxPdfCandidates && written == PdfResult::NAME_TAKEN; ++n) {
        pdfPath = Join(pdfDir, PdfFileName(header, n));
        if (staged) written = PlaceStagedPdf(pdfPath.c_str(), false);
        if (written == PdfResult::NAME_TAKEN && !Os.FileExists(pdfPath.c_str()))
            written = staged ? PlaceStagedPdf(pdfPath.c_str(), true) : page.Result;
    }
    if (staged && written != PdfResult::OK) OsDiscardStaged(pdfPath.c_str());
    return written;
}

// Writes `bytes` whole at `path` as OsWriteWhole does; a file written
// ahead (`ahead`, held) is only named. 0 or the Os code.
int32_t WriteWhole(OsStagedFile& ahead, const std::string& path, std::string_view bytes,
                   bool replace) {
    if (!ahead.Held())
        return OsWriteWhole(path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()),
                            replace);
    OsGiveStaged(std::move(ahead));
    const int32_t placed = OsPlaceStaged(path.c_str(), replace);
    if (placed != 0) OsDiscardStaged(path.c_str());
    return placed;
}

// Writes `bytes` ahead for `path` into `staged`; nothing held when it fails.
void StageBytes(const std::string& path, std::string_view bytes, OsStagedFile& staged) {
    if (OsStageFile(path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())) == 0)
        staged = OsTakeStaged();
    else
        OsDiscardStaged(path.c_str());
}

void AddOutput(FiledPrintFile& filed, const std::string& path, std::string_view bytes) {
    filed.Outputs.push_back(path);
    filed.OutputBytes.push_back(bytes);
}

void AddOutputError(FiledPrintFile& filed, const std::string& path, int32_t code) {
    filed.Errors.push_back({path, code});
}

std::string_view BytesOf(const PdfPage& page) {
    return std::string_view(reinterpret_cast<const char*>(page.Bytes.data()), page.Bytes.size());
}

} // namespace

void Filer::StageAhead(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                       StagedOutputs& staged) const {
    const bool pageReady = page && page->Result == PdfResult::OK;
    if (IsKnown(file)) {
        if (m_settings.MdfSave)
            StageBytes(Join(m_run.PdfDir, listed.MdfName()), file.Text, staged.Text);
        if (pageReady)
            StageBytes(Join(m_run.PdfDir, PdfFileName(file.Header, 1)), BytesOf(*page), staged.Pdf);
        return;
    }
    // The directory is made, and looked at, when the run's first unknown
    // report is filed; copies go into it ahead only after that.
    if (!m_unknownDirReady.load()) return;
    const std::string& dir = m_run.UnknownDir;
    StageBytes(Join(dir, listed.MdName()), ReadBytes(file), staged.Copy);
    StageBytes(Join(dir, listed.MdfName()), file.Text, staged.Text);
    if (NeedsPdf(file) && pageReady)
        StageBytes(Join(dir, listed.PdfName()), BytesOf(*page), staged.Pdf);
}

int32_t Filer::File(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                    StagedOutputs* staged, FiledPrintFile& filed) {
    StagedOutputs none;
    StagedOutputs& ahead = staged ? *staged : none;
    filed.Result = IsKnown(file) ? FiledPrintFile::KNOWN : FiledPrintFile::UNKNOWN;
    const int32_t result = IsKnown(file) ? FileKnown(listed, file, page, ahead, filed)
                                         : FileUnknown(listed, file, page, ahead, filed);
    if (result != 0) filed.Result = FiledPrintFile::FAILED;
    // What no name took (a failed file's) goes.
    ahead.Drop();
    return result;
}

void Filer::MakeUnknownDir() {
    const std::string& dir = m_run.UnknownDir;
    // An existing directory is fine; anything else by that name (a file
    // gives "already exists" too) is not.
    const int32_t made = Os.MakeDir(dir.c_str());
    m_unknownDirMade = made == 0 || Os.DirExists(dir.c_str());
    if (!m_unknownDirMade) {
        LogError("!Error, cannot make unknown directory?", made, "dir", dir);
        return;
    }
    // Made by another account since the run's checks (it was not there
    // then): nothing is written into it.
    const std::string others = OsDirOthersControl(dir.c_str(), true);
    m_unknownDirForeign = !others.empty();
    if (m_unknownDirForeign) {
        Log.Write("!Error, another account controls the unknown directory?");
        Log.Write(" ... dir: %s (%s)", dir.c_str(), others.c_str());
    }
    m_unknownDirReady.store(m_unknownDirMade && !m_unknownDirForeign);
}

int32_t Filer::FileUnknown(const ListedPrintFile& listed, const PrintFile& file,
                           const PdfPage* page, StagedOutputs& staged, FiledPrintFile& filed) {
    const std::string& dir = m_run.UnknownDir;
    const std::string& input = listed.InputPath;
    // The directory is made for the run's first unknown report. After that
    // it is made again only when a copy cannot be saved (it may have gone
    // since), before the copy is tried once more: the files, and the log of
    // any failure, are those of making it every time.
    const bool makingNow = !m_unknownDirMade;
    if (makingNow) MakeUnknownDir();
    if (m_unknownDirForeign) {
        AddOutputError(filed, Join(dir, listed.MdName()), OS_ACCESS_DENIED);
        Log.Write("!Error, unknown report not filed?");
        Log.Write(" ... input: %s", input.c_str());
        return OS_ACCESS_DENIED;
    }
    // A report whose copies could not be saved is not filed: it fails. The
    // print file's copy holds it up to where its reading stopped.
    int32_t copyFailed = 0;
    const std::string mdCopy = Join(dir, listed.MdName());
    const std::string_view read = ReadBytes(file);
    int32_t saved = WriteWhole(staged.Copy, mdCopy, read, true);
    if (saved != 0 && !makingNow) {
        MakeUnknownDir();
        saved = OsWriteWhole(mdCopy.c_str(), read.data(), static_cast<uint32_t>(read.size()), true);
    }
    if (saved == 0) {
        AddOutput(filed, mdCopy, read);
        if (file.ReadSize < file.LoadedSize) filed.PartialCopy = mdCopy;
    } else {
        copyFailed = saved;
        LogError("!Error, cannot save *.md copy?", saved, "path", mdCopy);
        AddOutputError(filed, mdCopy, saved);
    }
    const std::string mdfCopy = Join(dir, listed.MdfName());
    const int32_t textSaved = WriteWhole(staged.Text, mdfCopy, file.Text, true);
    if (textSaved == 0) {
        AddOutput(filed, mdfCopy, file.Text);
    } else {
        if (copyFailed == 0) copyFailed = textSaved;
        LogError("!Error, cannot save *.mdf copy?", textSaved, "path", mdfCopy);
        AddOutputError(filed, mdfCopy, textSaved);
    }
    if (copyFailed != 0) {
        Log.Write(" ... input: %s", input.c_str());
        return copyFailed;
    }
    if (NeedsPdf(file)) {
        const std::string pdfPath = Join(dir, listed.PdfName());
        const PdfPage& built = PageToFile(listed, file, page, m_page);
        const PdfResult written =
            staged.Pdf.Held() && WriteWhole(staged.Pdf, pdfPath, BytesOf(built), true) == 0
                ? PdfResult::OK
                : SavePdfPage(built, pdfPath.c_str(), true);
        if (!PdfWritten(pdfPath, input, written)) {
            AddOutputError(filed, pdfPath, OsCodeOfPdfResult(written));
            return OsCodeOfPdfResult(written);
        }
        AddOutput(filed, pdfPath, BytesOf(built));
    }
    ++m_run.UnknownCount;
    return 0;
}

int32_t Filer::FileKnown(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                         StagedOutputs& staged, FiledPrintFile& filed) {
    const std::string& input = listed.InputPath;
    const std::string mdfPath = Join(m_run.PdfDir, listed.MdfName());
    bool mdfSaved = false;
    if (m_settings.MdfSave) {
        const int32_t saved = WriteWhole(staged.Text, mdfPath, file.Text, true);
        mdfSaved = saved == 0;
        if (!mdfSaved) {
            LogError("!Error, cannot save *.mdf file?", saved, "path", mdfPath);
            Log.Write(" ... input: %s", input.c_str());
            AddOutputError(filed, mdfPath, saved);
        }
    }
    if (file.LongestLine > m_run.RunLongestLine) {
        m_run.RunLongestLine = file.LongestLine;
        m_run.RunLongestLineFile = mdfPath;
    }
    if (file.LineCount > m_run.RunMostLines) {
        m_run.RunMostLines = file.LineCount;
        m_run.RunMostLinesFile = mdfPath;
    }

    // The first candidate name that is free; when all are taken nothing is
    // overwritten and the file counts as failed.
    const PdfPage& built = PageToFile(listed, file, page, m_page);
    std::string pdfPath;
    const PdfResult written =
        PlaceUnderFreeName(m_run.PdfDir, file.Header, built, staged.Pdf, pdfPath);
    if (written == PdfResult::NAME_TAKEN) {
        const std::string first = Join(m_run.PdfDir, PdfFileName(file.Header, 1));
        Log.Write("!Error, no free PDF file name?, all %d taken", int(kMaxPdfCandidates));
        Log.Write(" ... path: %s", first.c_str());
        Log.Write(" ... input: %s", input.c_str());
        AddOutputError(filed, first, OsCodeOfPdfResult(written));
        return OsCodeOfPdfResult(written);
    }

    if (!PdfWritten(pdfPath, input, written)) {
        AddOutputError(filed, pdfPath, OsCodeOfPdfResult(written));
        if (mdfSaved) AddOutput(filed, mdfPath, file.Text);
        return OsCodeOfPdfResult(written);
    }
    AddOutput(filed, pdfPath, BytesOf(built));
    if (mdfSaved) AddOutput(filed, mdfPath, file.Text);
    ++m_run.KnownCount;
    if (m_settings.CreateCsv) m_csv.Add(input, pdfPath);
    return 0;
}

int32_t Filer::FileResumed(const ListedPrintFile& listed, const ResumedFile& resumed,
                           FiledPrintFile& filed) {
    filed.Resumed = &resumed;
    filed.Result = resumed.Known ? FiledPrintFile::KNOWN : FiledPrintFile::UNKNOWN;
    for (const ResumedOutput& output : resumed.Outputs)
        filed.Outputs.push_back(output.Path);
    if (!resumed.Known) {
        ++m_run.UnknownCount;
        return 0;
    }
    ++m_run.KnownCount;
    if (m_settings.CreateCsv) m_csv.Add(listed.InputPath, resumed.PdfPath);
    return 0;
}
