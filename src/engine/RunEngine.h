// The run engine: one batch run over an input directory of report print files
// (RunBatch, in RunBatch.cpp) and the conversion and filing of one file
// (ConvertMdFile, in ConvertReport.cpp), with threads that read and build
// pages ahead of the filing (PageBuilders.cpp). It owns the run state, takes
// a RunSettings when a run starts and reports only through a RunView, so the
// main window and the batch command are two faces of the same run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/RunSettings.h"
#include "engine/RunState.h"
#include "engine/RunView.h"
#include "os/OsCodes.h"
#include "os/OsLock.h"

class CFileList;
class CStreamMemory;
struct PdfPage;

// One row of the table of archive volumes and the files each should hold.
struct VolumeRow {
    int32_t Volume; // 0 ends the table
    int32_t ExpectedFiles;
};
extern const VolumeRow VolumeTable[];

// Expected file count of a volume; 0 when the table has no row for it.
int32_t ExpectedFilesOf(int32_t volume);

// Length of text without its trailing blanks, trimming no further than floor:
// a result not above floor is floor itself.
int32_t TrimmedLength(const char* text, int32_t floor);
// The same for a text of known length.
int32_t TrimmedLength(const char* text, int32_t length, int32_t floor);

// The report token before the ".R.,;" marker at `marker`, which points into
// the text that starts at `textStart`: from just after the nearest comma
// before the marker up to and including the marker's ".R.". Cut to fit
// tokenSize - 1 characters. Without a comma before the marker the token is
// empty (such a report cannot be named and is filed as unknown).
void TakeReportToken(const char* textStart, const char* marker, char* token, size_t tokenSize);

class RunEngine {
  public:
    // How the latest RunBatch ended.
    enum Outcome {
        RUN_NOT_STARTED,
        RUN_COMPLETED,         // the listing was exhausted or the limit reached
        RUN_TOO_MANY_ERRORS,   // the tenth failed file ended the loop
        RUN_STOPPED,           // RequestStop ended the loop
        RUN_INPUT_DIR_MISSING, // RunBatch returned -1
        RUN_NO_EXPECTED_FILES, // no expected files for the volume
        RUN_LIMIT_NOT_INTEGER, // the limit text could not be converted
        RUN_REFUSED,           // something the run needs is missing: nothing touched
        RUN_LOCKED,            // another run holds the volume or the working directory
    };

    // Largest number of failed files a run goes on after.
    enum { MAX_ERRORS = 10, LINE_BUFFER_SIZE = 4096, MAX_PDF_CANDIDATES = 100 };
    static constexpr uint32_t BUFFER_SIZE = 1048576;

    // Result of ConvertMdFile when the PDF could not be written, or no free
    // PDF name was left ("Os: File I/O write error").
    static constexpr int32_t PDF_WRITE_FAILED = OS_WRITE_ERROR;

    explicit RunEngine(RunView& view);
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    // One run over settings.MdDir. 0 when the run got past the
    // input-directory test, -1 when the directory does not exist, -2 when
    // the view could not convert the limit, -3 when the run was refused
    // (RUN_REFUSED or RUN_LOCKED; nothing converted, nothing touched).
    int32_t RunBatch(const RunSettings& settings);
    void ShowProgress(int32_t value, int32_t known, int32_t unknown);
    int32_t PreDeletePdfs();
    int32_t PreDeleteUnknowns();
    // Converts one print file; 0 when converted (known or unknown), otherwise
    // the Os code of the failed load, or PDF_WRITE_FAILED.
    int32_t ConvertMdFile(const char* inputPath);

    // Ends the run after the file in progress, as if the listing were exhausted.
    void RequestStop() { m_stopRequested = true; }

    RunState& State() { return m_state; }
    Outcome LastOutcome() const { return m_outcome; }
    int32_t Processed() const { return m_processed; }
    int32_t Errors() const { return m_errors; }
    uint32_t ElapsedSeconds() const { return m_elapsed; }
    // The expected file count the run used (the limit's, when smaller).
    int32_t Expected() const { return m_expected; }
    // Why the latest run was refused (RUN_REFUSED, RUN_LOCKED), in words.
    const std::string& Refusal() const { return m_refusal; }
    // The CSV index could not be written whole; the log could not be written.
    bool CsvFailed() const { return m_csvFailed; }
    bool LogFailed() const { return m_logFailed; }
    // The outputs could not be flushed to stable storage at the end.
    bool FlushFailed() const { return m_flushFailed; }
    // The limit ended the run while the listing held more print files.
    bool LimitReached() const { return m_limitReached; }

    // The settings of the latest run (ConvertMdFile uses MdfSave and
    // CreateCsv). Set directly only by code that converts files without RunBatch.
    RunSettings Settings;

  private:
    struct FileWork;
    class PageBuilders;

    int32_t PreDelete(const char* dir, const char* status);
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
    std::string HolderText() const;
    bool Refuse(Outcome outcome, const std::string& logLine, const std::string& detail,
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
    Outcome m_outcome = RUN_NOT_STARTED;
    int32_t m_savedCursor = 0;
    int32_t m_processed = 0;
    int32_t m_errors = 0;
    uint32_t m_elapsed = 0;
    bool m_stopRequested = false;
    bool m_unknownDirMade = false; // the unknown directory was there for this run's latest copy
    int32_t m_expected = 0;
    std::string m_refusal;
    bool m_csvFailed = false;
    bool m_logFailed = false;
    bool m_flushFailed = false;
    bool m_limitReached = false;
    FiledReport m_filed;  // the file in hand: what FileReport wrote
    COsLock m_workLock;   // the working directory's: one run per run log
    COsLock m_volumeLock; // the volume's: one run per pair of output directories
};
