// The run engine: one batch run over an input directory of report print files
// (RunBatch, in RunBatch.cpp, after the checks of RunChecks.cpp) and the
// conversion and filing of one file (ConvertMdFile, in ConvertReport.cpp),
// with threads that read and build pages ahead of the filing while the run
// files them in listing order (PagesInListingOrder.cpp). It owns the run state, takes
// a RunSettings when a run starts and reports only through a RunView, so the
// main window and the batch command are two faces of the same run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/RunResult.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"
#include "engine/RunView.h"
#include "os/OsCodes.h"
#include "os/OsLock.h"

class CFileList;
class CStreamMemory;
struct PdfPage;

class RunEngine {
  public:
    // Largest number of failed files a run goes on after.
    static constexpr int32_t kMaxErrors = 10, kLineBufferSize = 4096, kMaxPdfCandidates = 100;
    static constexpr uint32_t kBufferSize = 1048576;
    // Pre-delete lets input through after so many files.
    static constexpr int32_t kPreDeleteInputEvery = 32;
    // A file pre-delete removes is read for the record (RecordsDeletions)
    // only up to this size; a larger one is recorded without its digest.
    static constexpr int64_t kMaxDeletedRead = 64 * 1048576;

    // Result of ConvertMdFile when the PDF could not be written, or no free
    // PDF name was left ("Os: File I/O write error").
    static constexpr int32_t kPdfWriteFailed = OS_WRITE_ERROR;

    explicit RunEngine(RunView& view);
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    // One run over settings.MdDir: its checks (nothing is touched when one
    // refuses), pre-delete, the conversion of its print files and its
    // totals. How it ended.
    const RunResult& RunBatch(const RunSettings& settings);
    // Converts one print file; 0 when converted (known or unknown), otherwise
    // the Os code of the failed load, or kPdfWriteFailed.
    int32_t ConvertMdFile(const char* inputPath);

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

    // The settings of the latest run (ConvertMdFile uses MdfSave and
    // CreateCsv). Set directly only by code that converts files without RunBatch.
    RunSettings Settings;

  private:
    struct FileWork;
    class PageBuilders;

    // Pre-delete: every file directly in the output directory `dir` goes.
    int32_t PreDelete(const char* dir, const char* status);
    // Deletes one file for pre-delete, read first when the view records it.
    // 0 or the Os code of the failed delete.
    int32_t DeleteForPreDelete(const char* path);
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
    // ConvertMdFile in two halves. ReadReport loads, decodes and names the
    // report (into `input`, `mdf` and the per-file fields of `s`: InputBuffer,
    // MdfBuffer and the run state, or a page thread's own); it writes
    // nothing but log lines, and any thread may run it. 0, or the code of the failed
    // load. FileReport files it: copies, .mdf, PDF (`page`, when built ahead;
    // otherwise made here), counters and CSV line.
    static int32_t ReadReport(RunState& s, CStreamMemory& input, CStreamMemory& mdf,
                              const char* inputPath, int32_t& lineCount);
    int32_t FileReport(int32_t lineCount, const PdfPage* page);
    // FileReport's two routes: a report without an output base name, and one with.
    int32_t FileUnknown(int32_t lineCount, const PdfPage* page);
    int32_t FileKnown(int32_t lineCount, const PdfPage* page);
    // Records an output of the file in hand, and the bytes written to it.
    void AddOutput(const std::string& path, const void* bytes, size_t size);
    // Records an output of the file in hand that could not be written.
    void AddOutputError(const std::string& path, int32_t code);
    // Makes the unknown directory (or finds it there); logs when neither.
    void MakeUnknownDir();
    // The main loop over the listing, one file after the other, or with
    // pages built by Jobs threads while the files are read ahead.
    void ConvertListed(CFileList& list, int32_t limit);
    void ConvertListedParallel(CFileList& list, int32_t limit);
    // After a file: tells the view how it was filed, counts a failure, shows
    // the progress; false when the loop ends there.
    bool AfterFile(const char* inputPath, bool pathCut, int32_t result, int32_t limit);
    static void CaptureHeader(RunState& s, CStreamMemory& input);
    void EndRun();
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
    bool Refuse(RunOutcome outcome, const std::string& logLine, const std::string& detail,
                const std::string& status, bool operatorMustAct);
    std::string FinalStatus() const;
    // Whether the rest of the listing holds another print file.
    static bool MoreReportsListed(CFileList& list);
    // Logs an entry whose full path did not fit the listing's buffer.
    static void LogCutPath(const char* what, const char* cutPath);
    // Renames the CSV index, written under its temporary name, into place.
    void PlaceCsvIndex();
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
    uint32_t m_elapsed = 0;
    bool m_stopRequested = false;
    bool m_unknownDirMade = false;    // the unknown directory was there for this run's latest copy
    bool m_unknownDirForeign = false; // another account made it meanwhile: nothing goes there
    int32_t m_expected = 0;
    std::string m_refusal;
    std::string m_refusedCheck;
    std::string m_runId;
    bool m_refusalNeedsOperator = false;
    std::string m_refusalAdvice;
    bool m_csvFailed = false;
    int64_t m_csvBytes = 0; // the CSV index's whole lines, in bytes
    bool m_csvTorn = false; // it holds part of a line that could not be cut away
    bool m_logFailed = false;
    bool m_flushFailed = false;
    bool m_limitReached = false;
    FiledReport m_filed;  // the file in hand: what FileReport wrote
    COsLock m_workLock;   // the working directory's: one run per run log
    COsLock m_volumeLock; // the volume's: one run per pair of output directories
};
