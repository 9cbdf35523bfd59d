// Pre-delete: before the file loop, every file directly in an output
// directory goes (sub-directories and their contents stay). The listing and
// everything the log, the view and the counters hear stay in listing order
// on the run's own thread; with several jobs the deletions themselves (and
// the reading of a file for the record first) run on that many threads a
// few files ahead, so that on a share, where each is a round trip, they
// overlap. A stop asked for meanwhile lets the deletions under way finish,
// and they are counted and recorded as the others.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ListedFile.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"

namespace {

// What deleters may hold read for the record at once; a file that does not
// fit beside the others is read and deleted by the run's own thread when
// its turn comes.
constexpr int64_t kReadAheadBytes = 64 * 1048576;

// One file pre-delete removes.
struct Deletion {
    std::string Path;
    bool Record = false;   // read first, for the view's sinks' record of deletions
    bool Deferred = false; // left to the run's own thread (too large to read ahead)
    int32_t Code = 0;      // 0, or the Os code of the failed delete
    int64_t Size = 0;      // what it held
    int64_t Reserved = 0;  // bytes of the read-ahead budget it holds
    std::string Bytes;     // what it held, when read whole
    bool Whole = false;
    bool Done = false; // guarded by the deleters' lock while they know it

    // Reads the file when it is recorded, then deletes it. With `budget`
    // (a deleter's thread) the bytes read are taken from it first; a file
    // they do not fit is left alone (Deferred).
    void Run(std::atomic<int64_t>* budget) {
        if (Record) {
            HANDLE h = OsFileOpen(Path.c_str(), "r");
            if (h) {
                int64_t size = 0;
                if (OsFileSize(h, &size) == 0 && size <= RunEngine::kMaxDeletedRead) {
                    if (budget && !Reserve(*budget, size)) {
                        OsFileClose(h);
                        Deferred = true;
                        return;
                    }
                    Bytes.resize(static_cast<size_t>(size));
                    size_t got = 0;
                    int32_t n = 1;
                    while (got < Bytes.size() &&
                           (n = OsFileRead(h, &Bytes[got],
                                           static_cast<uint32_t>(Bytes.size() - got))) > 0)
                        got += static_cast<size_t>(n);
                    // One byte more would say the file grew since its size was taken.
                    char more = 0;
                    Whole = got == Bytes.size() && n >= 0 && OsFileRead(h, &more, 1) == 0;
                }
                Size = size;
                OsFileClose(h);
            }
        }
        Code = Os.DeleteFile(Path.c_str());
        if (Code == 0 && Whole) Size = static_cast<int64_t>(Bytes.size());
    }

    bool Reserve(std::atomic<int64_t>& budget, int64_t size) {
        int64_t left = budget.load();
        while (left >= size)
            if (budget.compare_exchange_weak(left, left - size)) {
                Reserved = size;
                return true;
            }
        return false;
    }
};

// The threads that delete ahead of the run's own; none with one job, when
// the run's own thread deletes each file as it comes to it.
class Deleters {
  public:
    explicit Deleters(int32_t threads) {
        for (int32_t i = 0; i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (...) {
                break; // fewer threads; the run's own thread does the rest
            }
        }
    }

    ~Deleters() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    Deleters(const Deleters&) = delete;
    Deleters& operator=(const Deleters&) = delete;

    void Submit(Deletion* deletion) {
        if (m_threads.empty()) return;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_queue.push_back(deletion);
        }
        m_wake.notify_one();
    }

    // Returns once the file is deleted, or failed to be.
    void Finish(Deletion* deletion) {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!deletion->Done) {
            const auto queued = std::find(m_queue.begin(), m_queue.end(), deletion);
            if (queued != m_queue.end() || m_threads.empty()) {
                if (queued != m_queue.end()) m_queue.erase(queued);
                hold.unlock();
                deletion->Run(nullptr);
                return;
            }
            m_done.wait(hold, [deletion] { return deletion->Done; });
        }
        hold.unlock();
        if (deletion->Deferred) {
            deletion->Deferred = false;
            deletion->Run(nullptr);
        }
    }

    // Gives back what a recorded deletion held of the read-ahead budget.
    void Release(Deletion& deletion) {
        m_budget += deletion.Reserved;
        deletion.Reserved = 0;
    }

  private:
    void Work() {
        for (;;) {
            Deletion* deletion = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping) break;
                deletion = m_queue.front();
                m_queue.pop_front();
            }
            deletion->Run(&m_budget);
            {
                std::lock_guard<std::mutex> hold(m_lock);
                deletion->Done = true;
            }
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Deletion*> m_queue;
    bool m_stopping = false;
    std::atomic<int64_t> m_budget{kReadAheadBytes};
    std::vector<std::thread> m_threads;
};

} // namespace

int32_t RunEngine::PreDelete(const char* dir, const char* status) {
    m_view.StatusChanged(status);
    m_view.HandleInput();

    const bool record = RecordsDeletions();
    const int32_t jobs = Settings.Jobs > 1 ? Settings.Jobs : 0;
    const size_t ahead = jobs > 0 ? static_cast<size_t>(jobs) * 8 : 1;
    int32_t count = 0;
    bool stopped = false;
    bool listed = false; // the listing is exhausted
    std::deque<std::unique_ptr<Deletion>> pending;
    CFileList list;
    list.Open(dir, "*");
    Deleters deleters(jobs); // stops before the deletions go
    for (;;) {
        while (!listed && !stopped && pending.size() < ahead) {
            if (!NextPlainFile(list)) { // sub-directories and their contents stay
                listed = true;
                break;
            }
            // A long deletion lets input through as the file loop does, and
            // a stop asked for meanwhile ends it (the run then stops before
            // its first file) once the deletions under way are told.
            if (count % kPreDeleteInputEvery == kPreDeleteInputEvery - 1) m_view.HandleInput();
            if (m_stopRequested) {
                stopped = true;
                break;
            }
            if (list.PathCut()) {
                // The cut path would name another file, or none: leave it.
                LogCutPath("Warning, path too long, file not deleted?", list.FullPath());
                continue;
            }
            if (m_kept.count(list.FullPath())) continue; // an output a resumed run takes as it is
            if (IsUnusableName(list.Name())) {
                // Put into a path, the name would name some other file.
                LogUnusableName("Warning, file name not usable in a path, file not deleted?", dir,
                                list.Name());
                continue;
            }
            auto deletion = std::make_unique<Deletion>();
            deletion->Path = list.FullPath();
            deletion->Record = record;
            deleters.Submit(deletion.get());
            pending.push_back(std::move(deletion));
        }
        if (pending.empty()) break;

        Deletion& deletion = *pending.front();
        deleters.Finish(&deletion);
        if (deletion.Code != 0) {
            // Left behind: the next run would number its PDFs after it.
            Log.Write("Warning, cannot delete file?, E=%d", deletion.Code);
            Log.Write(" ... error: %s", OsErrorText(deletion.Code));
            Log.Write(" ... path: %s", deletion.Path.c_str());
        } else {
            if (record) {
                DeletedFile file;
                file.Path = deletion.Path;
                file.Size = deletion.Size;
                if (deletion.Whole) file.Bytes = deletion.Bytes;
                TellSinks(&RunSink::FileDeleted, file);
            }
            ++count;
        }
        deleters.Release(deletion);
        pending.pop_front();
    }
    list.Close();
    Log.Write(stopped ? "Deleting stopped, files left behind." : "Deleting complete.");
    // How many went, where any did (a run into empty directories logs as
    // it always has).
    if (count > 0) Log.Write("Deleted %d files in %s", count, dir);

    m_view.StatusChanged(count > 0 ? std::to_string(count) + ", files deleted." : std::string());
    return count;
}

void RunEngine::PreDeleteManifest() {
    const std::string manifest = ManifestName(m_state);
    for (const RunSink* sink : m_sinks)
        if (sink->Replaces(manifest)) return;
    // Only a file: a directory or anything else at the name is not the
    // run's. A link is removed as a link, never followed.
    const DWORD attributes = GetFileAttributesA(manifest.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (m_kept.count(manifest)) return;
    Deletion deletion;
    deletion.Path = manifest;
    deletion.Record = RecordsDeletions();
    deletion.Run(nullptr);
    if (deletion.Code != 0) {
        // Left behind, it would fail `sha256sum -c` for every new output.
        Log.Write("Warning, cannot delete the volume's earlier manifest?, E=%d", deletion.Code);
        Log.Write(" ... error: %s", OsErrorText(deletion.Code));
        Log.Write(" ... path: %s", manifest.c_str());
        return;
    }
    if (deletion.Record) {
        DeletedFile file;
        file.Path = deletion.Path;
        file.Size = deletion.Size;
        if (deletion.Whole) file.Bytes = deletion.Bytes;
        TellSinks(&RunSink::FileDeleted, file);
    }
    Log.Write("Deleted the volume's earlier manifest %s", manifest.c_str());
}
