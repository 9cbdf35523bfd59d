// The page builders of a run with several jobs: threads that read, decode
// and name the reports and build their PDF pages a few files ahead, while
// the run's own thread walks the listing and files every report in listing
// order. This is where the parallel mode keeps the order, so that its
// outputs, names, numbering and log are those of a run on one thread.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ListedFile.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "pdf/PdfWriter.h"

namespace {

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

} // namespace

// One listed report on its way through a run with page threads: its names
// and path in; what ReadReport made of it (per-file fields, log lines, the
// text read and the reformatted text) and its page out.
struct RunEngine::FileWork {
    RunState State; // the run's directories and the file's names, then its per-file fields
    std::string InputPath;
    std::string Name;    // as listed
    std::string CutPath; // a path too long for the listing, as far as it went
    int32_t Read = 0;
    int32_t LineCount = 0;
    std::vector<std::string> LogLines;
    std::string Input;      // the input buffer up to its cursor
    std::string Raw;        // the print file as read, for the view's digest
    std::string Mdf;        // the reformatted text
    bool PageReady = false; // Page holds the built page; otherwise filing makes it
    PdfPage Page;
    bool Done = false; // guarded by the builders' lock while they know the work

    // The listed print file for the page threads, in the run's directories.
    static std::unique_ptr<FileWork> Listed(CFileList& list, const RunState& run) {
        auto work = std::make_unique<FileWork>();
        work->State.MdDir = run.MdDir;
        work->State.PdfDir = run.PdfDir;
        work->State.UnknownDir = run.UnknownDir;
        SetFileNames(work->State, list);
        work->InputPath = list.FullPath();
        work->Name = list.Name();
        return work;
    }

    // A listed print file that fails before it is read, as on one thread
    // (its path was cut to the listing's buffer, or its name is no path's),
    // done at once: its log lines wait with the work for its turn.
    static std::unique_ptr<FileWork> Unreadable(CFileList& list, bool cut, const char* mdDir) {
        auto work = std::make_unique<FileWork>();
        Log.KeepLinesIn(&work->LogLines);
        if (cut)
            LogCutPath("!Error, path too long, file not converted?", list.FullPath());
        else
            LogUnusableName("!Error, file name not usable in a path, file not converted?", mdDir,
                            list.Name());
        Log.KeepLinesIn(nullptr);
        work->Read = cut ? OS_NAME_TOO_LONG : OS_INVALID_PATH_NAME;
        (cut ? work->CutPath : work->InputPath) = list.FullPath();
        work->Name = list.Name();
        work->Done = true;
        return work;
    }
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
            if (buffers->Input.Allocate(kBufferSize) != 0 ||
                buffers->Mdf.Allocate(kBufferSize) != 0)
                break; // fewer threads; the run's own thread does the rest
            buffers->Input.SetTerminator("\r\n");
            buffers->Mdf.SetTerminator("\n");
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
        if (work->Done) return;
        const auto queued = std::find(m_queue.begin(), m_queue.end(), work);
        if (queued != m_queue.end() || m_threads.empty()) {
            if (queued != m_queue.end()) m_queue.erase(queued);
            hold.unlock();
            Do(*work, InputBuffer, MdfBuffer);
            work->Done = true;
            return;
        }
        m_done.wait(hold, [work] { return work->Done; });
    }

  private:
    struct Buffers {
        CStreamMemory Input, Mdf;
    };

    static void Do(FileWork& work, CStreamMemory& input, CStreamMemory& mdf) {
        Log.KeepLinesIn(&work.LogLines);
        work.Read = ReadReport(work.State, input, mdf, work.InputPath.c_str(), work.LineCount);
        Log.KeepLinesIn(nullptr);
        if (work.Read != 0) return;
        work.Raw.assign(input.Data(), input.LoadedSize());
        if (input.CursorOffset() > 0) work.Input.assign(input.Data(), input.CursorOffset());
        if (mdf.CursorOffset() > 0) work.Mdf.assign(mdf.Data(), mdf.CursorOffset());
        if (work.State.OutputBase[0] != '\0' || work.LineCount > 5) {
            BuildPdfPage(mdf, work.State.ReportLongestLine, work.State.ReportNextLongestLine,
                         work.Page, work.InputPath.c_str());
            work.PageReady = true;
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
            Do(*work, buffers.Input, buffers.Mdf);
            {
                std::lock_guard<std::mutex> hold(m_lock);
                work->Done = true;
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
    const size_t ahead = static_cast<size_t>(Settings.Jobs) * 8;
    std::deque<std::unique_ptr<FileWork>> works;
    PageBuilders builders(Settings.Jobs); // stops before the works go
    int32_t taken = 0;
    bool listed = false;
    for (;;) {
        while (!listed && works.size() < ahead && taken < most) {
            if (list.Next() != 0) {
                listed = true;
                break;
            }
            if (list.IsDirectory()) continue;
            const bool cut = list.PathCut();
            if (cut || IsUnusableName(list.Name())) {
                if (!IsMdFile(list.Name())) continue;
                ++taken;
                works.push_back(FileWork::Unreadable(list, cut, m_state.MdDir.c_str()));
                continue;
            }
            if (!IsMdFile(list.FullPath())) continue;
            ++taken;
            auto work = FileWork::Listed(list, m_state);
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
        CopyFileFields(work.State, m_state);
        Log.WriteKept(work.LogLines);
        int32_t result = work.Read;
        m_filed.Outputs.clear();
        m_filed.OutputBytes.clear();
        m_filed.Errors.clear();
        m_filed.ListedName = work.Name;
        if (result == 0) {
            InputBuffer.Assign(work.Input.data(), static_cast<uint32_t>(work.Input.size()));
            MdfBuffer.Assign(work.Mdf.data(), static_cast<uint32_t>(work.Mdf.size()));
            result = FileReport(work.LineCount, work.PageReady ? &work.Page : nullptr);
            m_filed.InputBytes = work.Raw;
        }
        const bool cut = !work.CutPath.empty();
        const std::string inputPath = cut ? work.CutPath : work.InputPath;
        // The work, whose bytes the view is shown, goes once it is filed.
        const bool more = AfterFile(inputPath.c_str(), cut, result, limit);
        works.pop_front();
        if (!more) break;
    }
}
