// The run's one loop: list, read, file, tell the view. Each listed print
// file becomes a work; the work is read (loaded, decoded and named by
// ReadPrintFile, its page built when it needs one) either right there on
// the run's own thread or, with several jobs, a few files ahead by the page
// builders' threads, each in buffers of its own; the run's own thread then
// files every work in listing order and tells the view. With several jobs
// the builders also write the work's outputs ahead, each whole under no
// name or a temporary one (Filer::StageAhead), so that their creating,
// writing and closing overlap, which on a share are round trips; filing
// then only names them. Reading writes nothing else, not even the log:
// what it noticed travels with the work, and the names are chosen when it
// is filed, so the log, the names, the numbering and every output are the
// same whatever the number of jobs.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ListedFile.h"
#include "engine/LogError.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsShown.h"
#include "pdf/PdfWriter.h"

// One listed print file on its way: listed, then read (its code, the
// PrintFile and its page), then filed.
struct RunEngine::FileWork {
    ListedPrintFile Listed;
    // An entry of the input directory that is no print file: only told.
    bool NotPrintFile = false;
    bool Directory = false;
    // Its name is no path's (IsUnusableName): it is failed, never read.
    bool UnusableName = false;
    // An interrupted run filed it, and a resumed run takes it as it was.
    const ResumedFile* Resumed = nullptr;
    // 0, or the Os code of the failed load.
    int32_t Code = 0;
    PrintFile File;
    bool PageReady = false; // Page holds the built page; otherwise filing makes it
    PdfPage Page;
    StagedOutputs Staged; // its outputs written ahead, not named yet
    bool Done = false;    // guarded by the builders' lock while they know the work

    // A work for the next listed file: a filed one when there is one, so
    // that its strings and its page's bytes keep their room, else a new one.
    static std::unique_ptr<FileWork> Take(std::vector<std::unique_ptr<FileWork>>& spare) {
        if (spare.empty()) return std::make_unique<FileWork>();
        std::unique_ptr<FileWork> work = std::move(spare.back());
        spare.pop_back();
        work->NotPrintFile = work->Directory = false;
        work->Resumed = nullptr;
        work->UnusableName = false;
        work->Code = 0;
        work->PageReady = false;
        work->Staged.Drop();
        work->Done = false;
        return work;
    }

    // Loads and reads the print file in `buffers` and builds its page;
    // writes its outputs ahead through `stager` when there is one.
    void Read(PrintFileBuffers& buffers, const Filer* stager) {
        if (Listed.PathCut || UnusableName || Resumed) return; // nothing to read
        Code = buffers.Load(Listed.InputPath.c_str());
        if (Code != 0) return;
        ReadLoadedPrintFile(buffers, File);
        if (NeedsPdf(File)) {
            BuildPdfPage(PageLinesOf(File.Text), File.LongestLine, File.NextLongestLine, Page,
                         PageSourceOf(Listed.InputPath, Listed.BaseName, File));
            PageReady = true;
        }
        if (stager) stager->StageAhead(Listed, File, PageReady ? &Page : nullptr, Staged);
    }
};

// The page builders: threads that read works a few files ahead of the
// filing, each in buffers of its own, and write their outputs ahead. A
// work that no thread has begun when the run's own thread needs it is read
// there and then, in the run's own buffers; with no threads every work is
// read so, and its outputs are written as it is filed.
class RunEngine::PageBuilders {
  public:
    PageBuilders(int32_t threads, PrintFileBuffers& own, const Filer& filer)
        : m_own(own), m_stager(threads > 0 ? &filer : nullptr) {
        for (int32_t i = 0; i < threads; ++i) {
            auto buffers = std::make_unique<PrintFileBuffers>();
            if (buffers->Allocate() != 0)
                break; // fewer threads; the run's own thread does the rest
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
        if (m_threads.empty()) return; // read when it is needed
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_queue.push_back(work);
        }
        m_wake.notify_one();
    }

    // Returns once the work is read.
    void Finish(FileWork* work) {
        std::unique_lock<std::mutex> hold(m_lock);
        if (work->Done) return;
        const auto queued = std::find(m_queue.begin(), m_queue.end(), work);
        if (queued != m_queue.end() || m_threads.empty()) {
            if (queued != m_queue.end()) m_queue.erase(queued);
            hold.unlock();
            work->Read(m_own, m_stager);
            work->Done = true;
            return;
        }
        m_done.wait(hold, [work] { return work->Done; });
    }

  private:
    void Work(PrintFileBuffers& buffers) {
        for (;;) {
            FileWork* work = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping) break;
                work = m_queue.front();
                m_queue.pop_front();
            }
            work->Read(buffers, m_stager);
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

    PrintFileBuffers& m_own;
    const Filer* m_stager; // writes the outputs ahead; null without threads
    std::mutex m_lock;
    std::condition_variable m_wake; // a work was queued, or the builders stop
    std::condition_variable m_done; // a work was read
    std::deque<FileWork*> m_queue;
    bool m_stopping = false;
    std::vector<std::unique_ptr<PrintFileBuffers>> m_buffers;
    std::vector<std::thread> m_threads;
};

// With several jobs the listing runs Jobs * 8 files ahead of the filing, so
// that the threads always have work; on one thread, one file at a time.
// When the loop ends early (too many errors, the limit, a stop) the files
// read ahead are not filed: a sink that records every file is told of them.
void RunEngine::ConvertListed(CFileList& list, int32_t limit, int32_t jobs) {
    const int32_t most = limit < 1 ? 1 : limit; // the limit is checked after each file
    const size_t ahead = jobs > 1 ? static_cast<size_t>(jobs) * 8 : 1;
    // Entries that are no print files are left alone; a sink that records
    // every entry hears of them in their place in the listing.
    const bool everyEntry = RecordsUntaken();
    std::deque<std::unique_ptr<FileWork>> works;
    std::vector<std::unique_ptr<FileWork>> spare; // filed works, their room kept
    // Stops before the works go; works read ahead and not filed drop
    // their outputs with them.
    PageBuilders builders(jobs > 1 ? jobs : 0, m_buffers, m_filer);
    int32_t taken = 0;
    bool listed = false; // the listing is exhausted
    for (;;) {
        while (!listed && works.size() < ahead && taken < most) {
            if (list.Next() != 0) {
                listed = true;
                break;
            }
            const bool printFile = IsPrintFile(list);
            if (!printFile && !everyEntry) continue;
            auto work = FileWork::Take(spare);
            work->Listed = ListedPrintFile::Of(list);
            work->NotPrintFile = !printFile;
            work->Directory = list.IsDirectory();
            if (!printFile) {
                works.push_back(std::move(work));
                continue;
            }
            ++taken;
            work->UnusableName = !work->Listed.PathCut && IsUnusableName(list.Name());
            if (Settings.Resumed) {
                const auto resumed = Settings.Resumed->find(work->Listed.InputPath);
                if (resumed != Settings.Resumed->end() && !work->Listed.PathCut &&
                    !work->UnusableName)
                    work->Resumed = &resumed->second;
            }
            builders.Submit(work.get());
            works.push_back(std::move(work));
        }
        if (works.empty()) break;
        if (m_stopRequested) {
            m_outcome = RUN_STOPPED;
            break;
        }

        FileWork& work = *works.front();
        bool more = true;
        if (work.NotPrintFile) {
            TellSinks(&RunSink::NotPrintFile, work.Listed, work.Directory);
        } else {
            builders.Finish(&work);
            ++m_processed;
            FiledPrintFile filed;
            const int32_t result = FileWorkDone(work, filed);
            more = AfterFile(filed, result, limit);
        }
        // The work, whose bytes the view is shown, is done with once it is
        // filed; its buffers serve a later file.
        spare.push_back(std::move(works.front()));
        works.pop_front();
        if (!more) break;
    }
    // Whether the listing holds more than the run took: the limit's warning
    // says so, and a sink that records every entry hears of the rest.
    bool more = false;
    for (const auto& work : works) {
        more = more || !work->NotPrintFile;
        if (!everyEntry) continue;
        if (work->NotPrintFile)
            TellSinks(&RunSink::NotPrintFile, work->Listed, work->Directory);
        else
            TellSinks(&RunSink::FileNotTaken, work->Listed);
    }
    while (!listed && (!more || everyEntry) && list.Next() == 0) {
        const bool printFile = IsPrintFile(list);
        more = more || printFile;
        if (!everyEntry) continue;
        if (printFile)
            TellSinks(&RunSink::FileNotTaken, ListedPrintFile::Of(list));
        else
            TellSinks(&RunSink::NotPrintFile, ListedPrintFile::Of(list), list.IsDirectory());
    }
    m_limitReached = m_outcome == RUN_COMPLETED && m_processed >= limit && more;
}

int32_t RunEngine::FileWorkDone(FileWork& work, FiledPrintFile& filed) {
    const ListedPrintFile& listed = work.Listed;
    filed.InputPath = listed.InputPath;
    filed.ListedName = listed.Name;
    filed.PathCut = listed.PathCut;
    if (listed.PathCut) {
        // Its name is whole in the listing; only the path did not fit.
        LogCutPath("!Error, path too long, file not converted?", listed.InputPath.c_str());
        return OS_NAME_TOO_LONG;
    }
    if (work.UnusableName) {
        LogUnusableName("!Error, file name not usable in a path, file not converted?",
                        m_state.MdDir.c_str(), listed.Name.c_str());
        return OS_INVALID_PATH_NAME;
    }
    if (work.Resumed) return m_filer.FileResumed(listed, *work.Resumed, filed);
    if (work.Code != 0) {
        LogError("!Error, cannot open *.md input file?", work.Code, "path", listed.InputPath);
        if (work.Code == OS_BUFFER_TOO_SMALL)
            Log.Write(" ... the print file is too large: it does not fit the %u-byte (1 MiB) "
                      "buffer a report is read into, so it was not converted",
                      kBufferSize);
        return work.Code;
    }
    const PrintFile& file = work.File;
    for (const std::string& warning : file.Warnings) {
        Log.Write("%s", warning.c_str());
        Log.Write(" ... path: %s", listed.InputPath.c_str());
    }
    filed.InputBytes = LoadedBytes(file);
    filed.Read = true;
    filed.LinesNotConverted = file.LinesNotRead;
    if (work.PageReady) filed.LinesNotDrawn = work.Page.LinesNotDrawn;
    return m_filer.File(listed, file, work.PageReady ? &work.Page : nullptr, &work.Staged, filed);
}

bool RunEngine::AfterFile(FiledPrintFile& filed, int32_t result, int32_t limit) {
    filed.Code = result;
    if (result != 0 || filed.PathCut) filed.Result = FiledPrintFile::FAILED;
    TellSinks(&RunSink::FileFiled, filed);
    if (filed.Result != FiledPrintFile::FAILED) NoteLinesLeftOut(filed);
    if (result == 0 && !filed.PathCut && !filed.Errors.empty()) ++m_outputErrors;
    if (result != 0 && ++m_errors >= kMaxErrors) {
        m_view.StatusChanged("Quitting ... too many errors! Look in log!");
        Log.Write("Quitting, too many errors!");
        m_outcome = RUN_TOO_MANY_ERRORS;
        return false;
    }
    ShowProgress();
    return m_processed < limit;
}

void RunEngine::NoteLinesLeftOut(const FiledPrintFile& filed) {
    // A plain page holds 60 or 64 lines and the reading stops at a report's
    // end: what falls outside is no failure, but nobody would know of it
    // without this line (the window keeps no record of its files).
    if (filed.LinesNotDrawn <= 0 && filed.LinesNotConverted <= 0) return;
    if (filed.LinesNotDrawn > 0) {
        m_linesNotDrawn += filed.LinesNotDrawn;
        ++m_reportsNotDrawnWhole;
    }
    if (filed.LinesNotConverted > 0) {
        m_linesNotConverted += filed.LinesNotConverted;
        ++m_reportsNotConvertedWhole;
    }
    Log.Write("Warning, lines left out: %d not drawn, %d not converted: %s", filed.LinesNotDrawn,
              filed.LinesNotConverted, OsShownText(filed.InputPath).c_str());
}
