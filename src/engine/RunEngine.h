// The run engine: one batch run over an input directory of report print files
// (RunBatch, in RunBatch.cpp, after the checks of RunChecks.cpp). Its one
// loop (RunLoop.cpp) takes each listed print file, reads it (ReadPrintFile,
// inline or a few files ahead on the page builders' threads), files it (the
// Filer) and tells the view, in listing order. It owns the run state, the
// CSV index and its reading buffers, takes a RunSettings when a run starts
// and reports only through a RunView, so the main window and the batch
// command are two faces of the same run. What it files it also tells its
// sinks (RunSink): the CSV index first, then those a front end attaches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/CsvIndex.h"
#include "engine/Filer.h"
#include "engine/PrintFile.h"
#include "engine/RunResult.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"
#include "engine/RunSink.h"
#include "engine/RunView.h"
#include "os/OsCodes.h"
#include "os/OsLock.h"

struct CheckResult;

class CFileList;

class RunEngine {
  public:
    // Largest number of failed files a run goes on after.
    static constexpr int32_t kMaxErrors = 10;
    static constexpr int32_t kLineBufferSize = PrintFileBuffers::kLineBufferSize;
    static constexpr int32_t kMaxPdfCandidates = Filer::kMaxPdfCandidates;
    static constexpr uint32_t kBufferSize = PrintFileBuffers::kBufferSize;
    // Pre-delete lets input through after so many files.
    static constexpr int32_t kPreDeleteInputEvery = 32;
    // A file pre-delete removes is read for the record (RecordsDeletions)
    // only up to this size; a larger one is recorded without its digest.
    static constexpr int64_t kMaxDeletedRead = 64 * 1048576;

    // A file's code when its PDF could not be written, or no free PDF name
    // was left ("Os: File I/O write error").
    static constexpr int32_t kPdfWriteFailed = Filer::kPdfWriteFailed;

    explicit RunEngine(RunView& view);
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    // One run over settings.MdDir: its checks (nothing is touched when one
    // refuses), pre-delete, the conversion of its print files and its
    // totals. How it ended.
    const RunResult& RunBatch(const RunSettings& settings);

    // A sink for the next runs (the command's report and manifest), after
    // the CSV index and those attached before; not owned.
    void AttachSink(RunSink* sink) { m_sinks.push_back(sink); }
    // The run's sinks, in the order their checks are made.
    const std::vector<RunSink*>& Sinks() const { return m_sinks; }

    // The id of the latest run (see RunResult::RunId); "" before the first.
    const std::string& RunId() const { return m_runId; }

    // Ends the run after the file in progress, as if the listing were exhausted.
    void RequestStop() { m_stopRequested = true; }

    RunState& State() { return m_state; }
    // How the latest run ended.
    const RunResult& Result() const { return m_result; }
    // Print files taken and failed so far (during a run: up to the file in hand).
    int32_t Processed() const { return m_processed; }
    int32_t Errors() const { return m_errors; }

    // Whether the run's reading buffers are committed (during a run only).
    bool HoldsBuffers() const { return m_buffers.Held(); }
    // The run's CSV index (a test closes it under a run).
    CsvIndex& RunCsvIndex() { return m_csv; }

    // The settings of the latest run.
    RunSettings Settings;

  private:
    struct FileWork;
    class PageBuilders;

    // Pre-delete: every file directly in the output directory `dir` goes
    // (PreDelete.cpp), read first when the view records deletions.
    int32_t PreDelete(const char* dir, const char* status);
    // Puts the counters and run statistics back for a new run.
    void ResetRun(const RunSettings& settings);
    // The input directory and the volume; the expected count, after the
    // limit (`limit` set when it is smaller). False when the run ends there.
    bool SizeRun(int32_t& limit);
    // Shows the progress and lets pending input through.
    void ShowProgress();
    // The totals at the end: on the view, then in the log.
    void FinishRun(int32_t limit);
    // What the run's counters and flags say now.
    RunResult Totals() const;
    // The one loop over the listing: each print file is read (inline, or
    // by `jobs` page builders a few files ahead) and filed in listing order.
    void ConvertListed(CFileList& list, int32_t limit, int32_t jobs);
    // Files one listed print file as its work came back from reading; the
    // file's code (0: filed).
    int32_t FileWorkDone(FileWork& work, FiledPrintFile& filed);
    // After a file: tells the view how it was filed, counts a failure, shows
    // the progress; false when the loop ends there.
    bool AfterFile(FiledPrintFile& filed, int32_t result, int32_t limit);
    // Counts and logs the lines a filed report's outputs do not show.
    void NoteLinesLeftOut(const FiledPrintFile& filed);
    void EndRun();
    // Pre-delete's last step: the volume's earlier manifest goes with the
    // outputs it lists, unless a sink puts a new one in its place.
    void PreDeleteManifest();
    // Whether a sink records every entry listed, or every deletion.
    bool RecordsUntaken() const;
    bool RecordsDeletions() const;
    // Tells every sink an event, in order.
    template <typename... Event, typename... Args>
    void TellSinks(void (RunSink::*event)(Event...), Args&&... args) {
        for (RunSink* sink : m_sinks)
            (sink->*event)(args...);
    }
    // What a run establishes before it touches anything, in the order of
    // RunChecks(): the locks, the input listing (opened into `list`), print
    // files in it, the report font, the output directories and the CSV
    // index. False when one of them failed: it has been logged and
    // reported, and the run is refused.
    bool MakeChecks(CFileList& list);
    void ReleaseLocks();
    // Ends a run that was refused by a check: nothing half-open, no lock held
    // while the view tells the operator why.
    void EndRefusedRun(const std::string& status, bool operatorMustAct);
    std::string HolderText() const;
    // Logs a refusal and keeps its outcome and words; false.
    // Refuses the run for a check that did not pass.
    bool RefuseFor(const char* checkName, const CheckResult& r);
    bool Refuse(RunOutcome outcome, const std::string& logLine, const std::string& detail,
                const std::string& status, bool operatorMustAct);
    std::string FinalStatus() const;
    // Logs an entry whose full path did not fit the listing's buffer.
    static void LogCutPath(const char* what, const char* cutPath);
    // Flushes the file systems of the outputs to stable storage.
    void FlushOutputs();
    // Logs an entry whose name a Windows path cannot hold (see IsUnusableName).
    static void LogUnusableName(const char* what, const char* dir, const char* name);

    RunView& m_view;
    RunState m_state;
    RunResult m_result;
    RunOutcome m_outcome = RUN_NOT_STARTED;
    int32_t m_processed = 0;
    int32_t m_errors = 0;
    int32_t m_outputErrors = 0; // files filed with an output not written
    // Lines the filed reports' outputs do not show (RunResult), so far.
    int32_t m_linesNotDrawn = 0, m_reportsNotDrawnWhole = 0;
    int32_t m_linesNotConverted = 0, m_reportsNotConvertedWhole = 0;
    uint32_t m_elapsed = 0;
    bool m_stopRequested = false;
    int32_t m_expected = 0;
    std::string m_refusal;
    std::string m_refusedCheck;
    std::string m_runId;
    bool m_refusalNeedsOperator = false;
    std::string m_refusalAdvice;
    bool m_logFailed = false;
    bool m_flushFailed = false;
    bool m_limitReached = false;
    std::set<std::string> m_kept; // outputs of the files a resumed run takes as they are
    PrintFileBuffers m_buffers;   // where the run's own thread reads
    CsvIndex m_csv;
    std::vector<RunSink*> m_sinks; // m_csv, then the front end's
    Filer m_filer{m_state, Settings, m_csv};
    COsLock m_workLock;   // the working directory's: one run per run log
    COsLock m_volumeLock; // the volume's: one run per pair of output directories
};
