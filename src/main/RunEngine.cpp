// The run engine: the batch run over an input directory and the conversion of
// one report print file into reformatted text, a PDF and its filing as a known
// or an unknown report. Every message goes to the run log or through the view.
//
// A few failures that would otherwise pass unnoticed are handled here: a PDF
// that could not be written (or for which no free name was left) makes the
// file a failed one, with a log line, no known count and no CSV line, and so
// does an unknown report whose copies could not be saved; every failed file
// is logged with the path of its print file; header fields, raw lines and the
// reformatted text are bounded by the buffers that hold them.
#include "main/RunEngine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/CMData.h"
#include "main/OutputNaming.h"
#include "main/ProcessObjects.h"
#include "os/Os.h"
#include "os/OsFile.h"
#include "pdf/PdfWriter.h"

const VolumeRow VolumeTable[] = {
    {1001, 561992}, {2001, 510309}, {2002, 66224}, {2003, 35363}, {2004, 40092},
    {2005, 45963},  {2006, 44558},  {2007, 42597}, {2008, 47161}, {2009, 45263},
    {2010, 52303},  {2011, 37354},  {2012, 37237}, {2027, 153},   {2028, 8000},
    {2037, 555260}, {2046, 3742},   {9000, 562000}, {9098, 211},  {9099, 17},
    {0, 0},
};

int32_t ExpectedFilesOf(int32_t volume) {
    for (const VolumeRow* row = VolumeTable; row->Volume != 0; ++row)
        if (row->Volume == volume) return row->ExpectedFiles;
    return 0;
}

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

RunEngine::RunEngine(RunView& view) : m_view(view) {}

namespace {

std::string Join(const std::string& dir, const std::string& name) {
    return dir + "\\" + name;
}

// The names of the listed file.
void SetFileNames(RunState& s, CFileList& list) {
    s.BaseName = list.NameNoExt();
    s.MdName = s.BaseName + ".md";
    s.MdfName = s.BaseName + ".mdf";
    s.PdfName = s.BaseName + ".pdf";
}

// The fields of the run state that belong to the file in hand.
void CopyFileFields(const RunState& from, RunState& to) {
    to.BaseName = from.BaseName;
    to.MdName = from.MdName;
    to.MdfName = from.MdfName;
    to.PdfName = from.PdfName;
    to.InputPath = from.InputPath;
    to.MdfPath = from.MdfPath;
    to.PdfPath = from.PdfPath;
    std::memcpy(to.RunDate, from.RunDate, sizeof to.RunDate);
    std::memcpy(to.RunTime, from.RunTime, sizeof to.RunTime);
    std::memcpy(to.PageText, from.PageText, sizeof to.PageText);
    std::memcpy(to.RunUser, from.RunUser, sizeof to.RunUser);
    std::memcpy(to.ReportToken, from.ReportToken, sizeof to.ReportToken);
    std::memcpy(to.OutputBase, from.OutputBase, sizeof to.OutputBase);
    to.ReportLongestLine = from.ReportLongestLine;
    to.ReportNextLongestLine = from.ReportNextLongestLine;
}

bool IsMdFile(const char* fullPath) {
    const char* dot = std::strrchr(fullPath, '.');
    return dot != nullptr && std::strcmp(dot, ".md") == 0;
}

// True when the report's page was written at s.PdfPath (`written` is the
// PDF writer's answer); a failure is logged with the page's and the print
// file's path.
bool ReportPdfWritten(const RunState& s, int32_t written) {
    if (written == PDF_OK) return true;
    Log.Write("!Error, cannot write PDF file?, E=%d", written);
    Log.Write(" ... path: %s", s.PdfPath.c_str());
    Log.Write(" ... input: %s", s.InputPath.c_str());
    return false;
}

} // namespace

void RunEngine::ShowProgress(int32_t value, int32_t known, int32_t unknown) {
    if (value == 0) {
        m_savedCursor = m_view.CurrentCursor();
        m_view.ShowBusyCursor();
    }
    if (value >= 0) {
        m_view.SetProgressPosition(value);
        m_view.SetKnownCount(known);
        m_view.SetUnknownCount(unknown);
    } else {
        m_view.RestoreCursor(m_savedCursor);
    }
    m_view.ProcessMessages();
}

int32_t RunEngine::PreDeletePdfs() {
    return PreDelete(m_state.PdfDir.c_str(), "Pre-deleting PDFs ... please wait!");
}

int32_t RunEngine::PreDeleteUnknowns() {
    return PreDelete(m_state.UnknownDir.c_str(), "Pre-deleting Unknowns ... please wait!");
}

int32_t RunEngine::PreDelete(const char* dir, const char* status) {
    const int32_t cursor = m_view.CurrentCursor();
    m_view.SetStatusText(status);
    m_view.ProcessMessages();

    int32_t count = 0;
    CFileList list;
    list.Open(dir, "*");
    while (list.Next() == 0) {
        if (!list.IsFile()) continue; // sub-directories and their contents stay
        Os.DeleteFile(list.FullPath());
        ++count;
    }
    list.Close();
    Log.Write("Deleting complete.");

    m_view.SetStatusText(count > 0 ? std::to_string(count) + ", files deleted." : std::string());
    m_view.RestoreCursor(cursor);
    return count;
}

void RunEngine::EndRun() {
    InputBuffer.Free();
    MdfBuffer.Free();
    CsvIndex.Close();
    // The PDF writer keeps its parsed font from page to page; not between runs.
    WritePdfRelease();
}

int32_t RunEngine::RunBatch() {
    m_outcome = RUN_NOT_STARTED;
    m_stopRequested = false;
    m_elapsed = 0;
    m_unknownDirMade = false;

    // 1. Counters.
    m_state.KnownCount = 0;
    m_state.UnknownCount = 0;
    m_processed = 0;
    m_errors = 0;
    int32_t limit = INT32_MAX;

    // The switches as they stand when Start is pressed.
    Switch.Limit = m_view.LimitChecked();
    Switch.MdfSave = m_view.MdfSaveChecked();
    Switch.CreateCsv = m_view.CreateCsvChecked();
    Switch.PreDelete = m_view.PreDeleteChecked();

    // 2. Buffers, once per run.
    InputBuffer.Allocate(BUFFER_SIZE);
    MdfBuffer.Allocate(BUFFER_SIZE);
    InputBuffer.SetTerminator("\r\n");
    MdfBuffer.SetTerminator("\n");

    // 3, 4. Directories and run statistics.
    m_state.MdDir = m_view.MdDirText();
    m_state.PdfDir = m_state.MdDir + "_PDF";
    m_state.UnknownDir = m_state.MdDir + "_PDFUnknown";
    m_state.RunLongestLine = 0;
    m_state.RunLongestLineFile.clear();
    m_state.RunMostLines = 0;
    m_state.RunMostLinesFile.clear();

    // 5. The CSV index replaces any earlier one of the volume.
    if (Switch.CreateCsv) CsvIndex.Open(CsvIndexName(m_state).c_str(), "-+w");

    // 6.
    if (!Os.DirExists(m_state.MdDir.c_str())) {
        Log.Write("Error, input directory not found?");
        Log.Write(" ... dir: %s", m_state.MdDir.c_str());
        m_view.SetStatusText("Input directory not found???");
        EndRun();
        m_outcome = RUN_INPUT_DIR_MISSING;
        return -1;
    }

    // 7, 8.
    Log.Write("Begin Processing: %s", m_state.MdDir.c_str());
    int32_t expected = ExpectedFilesOf(VolumeNumber(m_state));
    m_view.SetMaxFiles(expected);

    // 9.
    if (expected < 1) {
        Log.Write("Warning, no *.md files found in input directory.");
        m_view.SetStatusText("Warning, no *.md files found in the input dircory?");
        EndRun();
        m_outcome = RUN_NO_EXPECTED_FILES;
        return 0;
    }

    // 10. A limit text that is no integer ends the run here; the view has
    // shown the conversion error.
    if (Switch.Limit) {
        int32_t number = 0;
        if (!m_view.ConvertLimit(number)) {
            EndRun();
            m_outcome = RUN_LIMIT_NOT_INTEGER;
            return -2;
        }
        if (number < expected) {
            limit = number;
            expected = number;
        }
    }

    // 11, 12, 13.
    m_view.SetProgressPosition(0);
    m_view.SetProgressMax(expected);
    m_view.SetStartEnabled(false);
    ShowProgress(0, 0, 0);
    Os.MakeDir(m_state.PdfDir.c_str());
    CFileList list;
    list.Open(m_state.MdDir.c_str(), "*");

    // 14.
    Log.Write("Pre-deleting files in %s", m_state.PdfDir.c_str());
    if (Switch.PreDelete) {
        PreDeletePdfs();
        PreDeleteUnknowns();
    }

    // 15, 16.
    Log.Write("Start main file loop ...");
    const uint32_t start = Os.Seconds();
    m_outcome = RUN_COMPLETED;
    if (Jobs > 1)
        ConvertListedParallel(list, limit);
    else
        ConvertListed(list, limit);

    // 17, 18.
    const uint32_t end = Os.Seconds();
    m_elapsed = end - start;
    m_view.SetMaxLineLength(m_state.RunLongestLine);
    char status[96];
    std::snprintf(status, sizeof status, "Files processed: %d, Elapsed time: %u (seconds)",
                  m_processed, m_elapsed);
    m_view.SetStatusText(status);

    // 19, 20, 21.
    list.Close();
    m_view.SetStartEnabled(true);
    m_view.SetUnknownCount(m_state.UnknownCount);
    ShowProgress(-1, m_state.KnownCount, m_state.UnknownCount);

    Log.Write("Files Processed: %d", m_processed);
    Log.Write("Longest Line: %d", m_state.RunLongestLine);
    Log.Write("Longest Line File: %s", m_state.RunLongestLineFile.c_str());
    Log.Write("Max Lines: %d", m_state.RunMostLines);
    Log.Write("Max Lines File: %s", m_state.RunMostLinesFile.c_str());
    Log.Write("Completed Processing\n");

    EndRun();
    return 0;
}

void RunEngine::ConvertListed(CFileList& list, int32_t limit) {
    while (list.Next() == 0) {
        if (m_stopRequested) {
            m_outcome = RUN_STOPPED;
            break;
        }
        if (list.IsDirectory()) continue;
        if (!IsMdFile(list.FullPath())) continue;
        ++m_processed;
        SetFileNames(m_state, list);
        if (!AfterFile(ConvertMdFile(list.FullPath()), limit)) break;
    }
}

bool RunEngine::AfterFile(int32_t result, int32_t limit) {
    if (result != 0 && ++m_errors >= MAX_ERRORS) {
        m_view.SetStatusText("Quitting ... too many errors! Look in log!");
        Log.Write("Quitting, too many errors!");
        ShowProgress(-1, m_state.KnownCount, m_state.UnknownCount);
        m_outcome = RUN_TOO_MANY_ERRORS;
        return false;
    }
    ShowProgress(m_processed, m_state.KnownCount, m_state.UnknownCount);
    return m_processed < limit;
}

// One listed report on its way through a run with page threads: its names
// and path in; what ReadReport made of it (per-file fields, log lines, the
// text read and the reformatted text) and its page out.
struct RunEngine::FileWork {
    RunState state; // the run's directories and the file's names, then its per-file fields
    std::string inputPath;
    int32_t read = 0;
    int32_t lineCount = 0;
    std::vector<std::string> log;
    std::string input; // the input buffer up to its cursor
    std::string mdf;   // the reformatted text
    bool pageReady = false; // page holds the built page; otherwise filing makes it
    PdfPage page;
    bool done = false; // guarded by the builders' lock while they know the work
};

// The page threads: each reads, decodes and names a report into buffers of
// its own and builds its page. A work that no thread has begun when the
// run's own thread needs it is done there and then, in InputBuffer and
// MdfBuffer, just as a run without threads does it.
class RunEngine::PageBuilders {
  public:
    explicit PageBuilders(int32_t threads) {
        for (int32_t i = 0; i < threads; ++i) {
            auto buffers = std::make_unique<Buffers>();
            if (buffers->input.Allocate(BUFFER_SIZE) != 0 || buffers->mdf.Allocate(BUFFER_SIZE) != 0)
                break; // fewer threads; the run's own thread does the rest
            buffers->input.SetTerminator("\r\n");
            buffers->mdf.SetTerminator("\n");
            try {
                m_threads.emplace_back([this, b = buffers.get()] { Work(*b); });
            } catch (...) {
                break;
            }
            m_buffers.push_back(std::move(buffers));
        }
    }

    ~PageBuilders() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    PageBuilders(const PageBuilders&) = delete;
    PageBuilders& operator=(const PageBuilders&) = delete;

    void Submit(FileWork* work) {
        if (m_threads.empty()) return; // done when it is needed
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_queue.push_back(work);
        }
        m_wake.notify_one();
    }

    // Returns once the work is done.
    void Finish(FileWork* work) {
        std::unique_lock<std::mutex> hold(m_lock);
        if (work->done) return;
        const auto queued = std::find(m_queue.begin(), m_queue.end(), work);
        if (queued != m_queue.end() || m_threads.empty()) {
            if (queued != m_queue.end()) m_queue.erase(queued);
            hold.unlock();
            Do(*work, InputBuffer, MdfBuffer);
            work->done = true;
            return;
        }
        m_done.wait(hold, [work] { return work->done; });
    }

  private:
    struct Buffers {
        CStreamMemory input, mdf;
    };

    static void Do(FileWork& work, CStreamMemory& input, CStreamMemory& mdf) {
        Log.KeepLinesIn(&work.log);
        work.read = ReadReport(work.state, input, mdf, work.inputPath.c_str(), work.lineCount);
        Log.KeepLinesIn(nullptr);
        if (work.read != 0) return;
        if (input.CursorOffset() > 0) work.input.assign(input.Data(), input.CursorOffset());
        if (mdf.CursorOffset() > 0) work.mdf.assign(mdf.Data(), mdf.CursorOffset());
        if (work.state.OutputBase[0] != '\0' || work.lineCount > 5) {
            BuildPdfPage(mdf, work.state.ReportLongestLine, work.state.ReportNextLongestLine, work.page);
            work.pageReady = true;
        }
    }

    void Work(Buffers& buffers) {
        for (;;) {
            FileWork* work = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping) break;
                work = m_queue.front();
                m_queue.pop_front();
            }
            Do(*work, buffers.input, buffers.mdf);
            {
                std::lock_guard<std::mutex> hold(m_lock);
                work->done = true;
            }
            m_done.notify_all();
        }
        // The thread's document object and parsed font are not freed with
        // the thread (see WritePdfRelease).
        WritePdfRelease();
    }

    std::mutex m_lock;
    std::condition_variable m_wake; // a work was queued, or the builders stop
    std::condition_variable m_done; // a work was done
    std::deque<FileWork*> m_queue;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Buffers>> m_buffers;
    std::vector<std::thread> m_threads;
};

// The listing is walked and the files are filed in listing order on this
// thread; reading, decoding, naming and the pages happen on the page
// threads meanwhile, a few files ahead. Reading writes nothing but log
// lines, and those are kept until the file is filed, so the log, the names,
// the numbering and every output are those of ConvertListed. When the loop
// ends early (too many errors, the limit, a stop) the files read ahead are
// dropped without a trace.
void RunEngine::ConvertListedParallel(CFileList& list, int32_t limit) {
    const int32_t most = limit < 1 ? 1 : limit; // the limit is checked after each file
    const size_t ahead = static_cast<size_t>(Jobs) * 8;
    std::deque<std::unique_ptr<FileWork>> works;
    PageBuilders builders(Jobs); // stops before the works go
    int32_t taken = 0;
    bool listed = false;
    for (;;) {
        while (!listed && works.size() < ahead && taken < most) {
            if (list.Next() != 0) {
                listed = true;
                break;
            }
            if (list.IsDirectory() || !IsMdFile(list.FullPath())) continue;
            ++taken;
            auto work = std::make_unique<FileWork>();
            work->state.MdDir = m_state.MdDir;
            work->state.PdfDir = m_state.PdfDir;
            work->state.UnknownDir = m_state.UnknownDir;
            SetFileNames(work->state, list);
            work->inputPath = list.FullPath();
            builders.Submit(work.get());
            works.push_back(std::move(work));
        }
        if (works.empty()) break;
        if (m_stopRequested) {
            m_outcome = RUN_STOPPED;
            break;
        }

        FileWork& work = *works.front();
        builders.Finish(&work);
        ++m_processed;
        CopyFileFields(work.state, m_state);
        Log.WriteKept(work.log);
        int32_t result = work.read;
        if (result == 0) {
            InputBuffer.Assign(work.input.data(), static_cast<uint32_t>(work.input.size()));
            MdfBuffer.Assign(work.mdf.data(), static_cast<uint32_t>(work.mdf.size()));
            result = FileReport(work.lineCount, work.pageReady ? &work.page : nullptr);
        }
        works.pop_front();
        if (!AfterFile(result, limit)) break;
    }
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
        TakeReportToken(input.Data(), input.TextAt(marker), s.ReportToken,
                        sizeof s.ReportToken);
}

int32_t RunEngine::ConvertMdFile(const char* inputPath) {
    int32_t lineCount = 0;
    const int32_t read = ReadReport(m_state, InputBuffer, MdfBuffer, inputPath, lineCount);
    if (read != 0) return read;
    return FileReport(lineCount, nullptr);
}

int32_t RunEngine::ReadReport(RunState& s, CStreamMemory& input, CStreamMemory& mdf,
                              const char* inputPath, int32_t& lineCount) {

    // 1, 2.
    s.InputPath = inputPath;
    s.MdfPath = Join(s.PdfDir, s.MdfName);
    s.RunDate[0] = s.RunTime[0] = s.PageText[0] = s.RunUser[0] = '\0';
    s.ReportToken[0] = '\0';
    s.OutputBase[0] = '\0';

    // 3.
    if (input.Load(inputPath) != 0) {
        const int32_t code = input.LastError();
        Log.Write("!Error, cannot open *.md input file?, E=%d", code);
        Log.Write(" ... path: %s", s.InputPath.c_str());
        return code;
    }

    // 4, 5.
    CaptureHeader(s, input);
    mdf.Reset();
    CMData decoder;

    // 6. The line loop; an empty line ends the report.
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
        Log.Write(" ... dir: %s", s.UnknownDir.c_str());
    }
}

int32_t RunEngine::FileReport(int32_t lineCount, const PdfPage* page) {
    RunState& s = m_state;

    // 7.
    if (s.OutputBase[0] == '\0') {
        // 8. Unknown route: copies of the print file and its text, and a PDF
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
        if (saved != 0) {
            copyFailed = InputBuffer.LastError();
            Log.Write("!Error, cannot save *.md copy?, E=%d", copyFailed);
            Log.Write(" ... path: %s", mdCopy.c_str());
        }
        const std::string mdfCopy = Join(s.UnknownDir, s.MdfName);
        if (MdfBuffer.Save(mdfCopy.c_str()) != 0) {
            if (copyFailed == 0) copyFailed = MdfBuffer.LastError();
            Log.Write("!Error, cannot save *.mdf copy?, E=%d", MdfBuffer.LastError());
            Log.Write(" ... path: %s", mdfCopy.c_str());
        }
        if (copyFailed != 0) {
            Log.Write(" ... input: %s", s.InputPath.c_str());
            return copyFailed;
        }
        if (lineCount > 5) {
            s.PdfPath = Join(s.UnknownDir, s.PdfName);
            const int32_t written =
                page ? SavePdfPage(*page, s.PdfPath.c_str(), true)
                     : WritePdf(MdfBuffer, s.ReportLongestLine, s.ReportNextLongestLine,
                                s.PdfPath.c_str(), true);
            if (!ReportPdfWritten(s, written)) return PDF_WRITE_FAILED;
        }
        ++s.UnknownCount;
        return 0;
    }

    // 9. Known route.
    if (Switch.MdfSave && MdfBuffer.Save(s.MdfPath.c_str()) != 0) {
        Log.Write("!Error, cannot save *.mdf file?, E=%d", MdfBuffer.LastError());
        Log.Write(" ... path: %s", s.MdfPath.c_str());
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
    // anything but a directory has it. A built page is written by creating
    // its file only where nothing is, which is also the look at the name;
    // only when that finds something there is the name looked at as well
    // (a directory, or a link to nothing, leaves it free).
    static thread_local PdfPage builtHere;
    if (!page) {
        BuildPdfPage(MdfBuffer, s.ReportLongestLine, s.ReportNextLongestLine, builtHere);
        page = &builtHere;
    }
    int32_t written = PDF_NAME_TAKEN;
    for (int n = 1; n <= MAX_PDF_CANDIDATES && written == PDF_NAME_TAKEN; ++n) {
        s.PdfPath = Join(s.PdfDir, PdfFileName(s, n));
        if (page->result == PDF_OK) written = SavePdfPageIfNew(*page, s.PdfPath.c_str());
        if (written == PDF_NAME_TAKEN && !Os.FileExists(s.PdfPath.c_str()))
            written = SavePdfPage(*page, s.PdfPath.c_str(), true);
    }
    if (written == PDF_NAME_TAKEN) {
        Log.Write("!Error, no free PDF file name?, all %d taken", int(MAX_PDF_CANDIDATES));
        Log.Write(" ... path: %s", Join(s.PdfDir, PdfFileName(s, 1)).c_str());
        Log.Write(" ... input: %s", s.InputPath.c_str());
        return PDF_WRITE_FAILED;
    }

    if (!ReportPdfWritten(s, written)) return PDF_WRITE_FAILED;
    ++s.KnownCount;
    if (Switch.CreateCsv) CsvIndex.WriteFmt("%s|%s\n", s.InputPath.c_str(), s.PdfPath.c_str());
    return 0;
}
