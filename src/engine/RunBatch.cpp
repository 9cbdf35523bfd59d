// The run driver: one batch run over an input directory. It checks the
// directory and the volume, sizes the progress, pre-deletes the outputs when
// asked (PreDelete.cpp), runs the loop over the listing (RunLoop.cpp), puts the CSV index in
// place, flushes the outputs and writes the run's totals. Every message goes to the run log or
// through the view.
#include <atomic>
#include <cstdio>
#include <string>

#include "engine/ListedFile.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "engine/Volumes.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsShown.h"
#include "os/OsStaged.h"
#include "pdf/PdfWriter.h"

RunEngine::RunEngine(RunView& view) : m_view(view), m_sinks{&m_csv} {}

bool RunEngine::RecordsUntaken() const {
    for (const RunSink* sink : m_sinks)
        if (sink->RecordsUntaken()) return true;
    return false;
}

bool RunEngine::RecordsDeletions() const {
    for (const RunSink* sink : m_sinks)
        if (sink->RecordsDeletions()) return true;
    return false;
}

namespace {

// Runs begun by this process so far: the second part of a run's id.
std::atomic<uint32_t> g_runsOfProcess{0};

} // namespace

void RunEngine::ShowProgress() {
    m_view.Progress(m_processed, m_state.KnownCount, m_state.UnknownCount);
    m_view.HandleInput();
}

void RunEngine::EndRun() {
    m_buffers.Free();
    m_csv.Close();
    // The PDF writer keeps its parsed font from page to page; not between runs.
    WritePdfRelease();
}

void RunEngine::ResetRun(const RunSettings& settings) {
    m_result = RunResult();
    m_outcome = RUN_NOT_STARTED;
    m_stopRequested = false;
    m_elapsed = 0;
    m_filer.StartRun();
    m_csv.Reset();
    m_expected = 0;
    m_limitReached = false;
    m_refusal.clear();
    m_refusedCheck.clear();
    // Two runs that write one run log at once (two schedules, a window and
    // a schedule) interleave their lines: the id tells them apart, and the
    // process id in it names the run in a lock file's holder text too.
    m_runId = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_runsOfProcess);
    m_refusalNeedsOperator = false;
    m_refusalAdvice.clear();
    m_logFailed = false;
    m_flushFailed = false;
    m_processed = 0;
    m_errors = 0;
    m_outputErrors = 0;
    m_linesNotDrawn = m_reportsNotDrawnWhole = 0;
    m_linesNotConverted = m_reportsNotConvertedWhole = 0;
    // An output directory of an earlier run of this process may have been
    // moved aside since, and another made at its path.
    OsForgetOutputDirectories();

    Settings = settings;
    m_kept.clear();
    if (Settings.Resumed)
        for (const auto& [input, resumed] : *Settings.Resumed)
            for (const ResumedOutput& output : resumed.Outputs)
                m_kept.insert(output.Path);
    m_state.KnownCount = 0;
    m_state.UnknownCount = 0;
    m_state.MdDir = Settings.MdDir;
    m_state.PdfDir = PdfDirOf(m_state.MdDir);
    m_state.UnknownDir = UnknownDirOf(m_state.MdDir);
    m_state.RunLongestLine = 0;
    m_state.RunLongestLineFile.clear();
    m_state.RunMostLines = 0;
    m_state.RunMostLinesFile.clear();
}

bool RunEngine::SizeRun(int32_t& limit) {
    if (!Os.DirExists(m_state.MdDir.c_str())) {
        Log.Write("Error, input directory not found?");
        Log.Write(" ... dir: %s", m_state.MdDir.c_str());
        m_view.StatusChanged("Input directory not found???");
        m_outcome = RUN_INPUT_DIR_MISSING;
        return false;
    }

    // The volume's expected file count sizes the progress bar.
    Log.Write("Begin Processing: %s", m_state.MdDir.c_str());
    m_logFailed = Log.Unwritable();
    Log.Write("Run %s, process %lu", m_runId.c_str(),
              static_cast<unsigned long>(GetCurrentProcessId()));
    if (!Settings.DriveTable.empty()) Log.Write("Drive table: %s", Settings.DriveTable.c_str());
    for (const std::string& passed : Settings.PassedBy)
        Log.Write("Passed by: %s", passed.c_str());
    const int32_t volume = VolumeNumber(m_state);
    int32_t expected = ExpectedFilesOf(volume);
    if (Settings.ExpectedFiles > 0) {
        if (expected > 0)
            Log.Write("Expected files: %d, as given (volume %d has %d in the volume table)",
                      Settings.ExpectedFiles, volume, expected);
        else
            Log.Write("Expected files: %d, as given (volume %d is not in the volume table)",
                      Settings.ExpectedFiles, volume);
        expected = Settings.ExpectedFiles;
    }
    m_view.VolumeSized(expected);

    if (expected < 1) {
        // Print files in a volume that the table does not know are not
        // "no files": the log says which it is.
        if (CountPrintFiles(m_state.MdDir.c_str(), 1) > 0)
            Log.Write("Warning, volume %d is not in the volume table: no files are expected, "
                      "nothing converted.",
                      volume);
        else
            Log.Write("Warning, no *.md files found in input directory.");
        Log.Write("Run %s ended, nothing converted.", m_runId.c_str());
        m_view.StatusChanged("Warning, no *.md files found in the input dircory?");
        m_outcome = RUN_NO_EXPECTED_FILES;
        return false;
    }

    // A limit text that is no integer ends the run here; the view has
    // shown the conversion error.
    if (Settings.Limit) {
        int32_t number = Settings.LimitValue;
        if (!m_view.LimitWanted(number)) {
            m_outcome = RUN_LIMIT_NOT_INTEGER;
            return false;
        }
        if (number < expected) {
            limit = number;
            expected = number;
        }
    }
    m_expected = expected;
    return true;
}

const RunResult& RunEngine::RunBatch(const RunSettings& settings) {
    ResetRun(settings);
    // The two text buffers are committed once per run, not per file.
    m_buffers.Allocate();

    // Nothing is created, emptied or deleted before the input directory,
    // the volume and the limit have been checked, and then everything else
    // the run needs (see MakeChecks).
    int32_t limit = INT32_MAX;
    CFileList list;
    if (!SizeRun(limit)) {
        EndRun();
        return m_result = Totals();
    }
    if (!MakeChecks(list)) {
        list.Close();
        EndRun();
        // The locks go before the operator is asked to act.
        ReleaseLocks();
        m_result = Totals();
        m_view.RunRefused(m_refusal, m_refusalAdvice, m_refusalNeedsOperator);
        return m_result;
    }

    TellSinks(&RunSink::RunBegun, m_runId);
    m_view.RunStarted(m_expected);
    ShowProgress();
    Log.Write("Pre-deleting files in %s", m_state.PdfDir.c_str());
    int32_t deleted = 0;
    if (Settings.PreDelete) {
        deleted += PreDelete(m_state.PdfDir.c_str(), "Pre-deleting PDFs ... please wait!");
        if (!m_stopRequested)
            deleted +=
                PreDelete(m_state.UnknownDir.c_str(), "Pre-deleting Unknowns ... please wait!");
        if (!m_stopRequested) PreDeleteManifest();
    }
    // The status bar says what the run does now, not what pre-delete did
    // (which held the unknown directory's count only).
    m_view.StatusChanged(deleted > 0 ? "Converting ... please wait! (" + std::to_string(deleted) +
                                           " files pre-deleted)"
                                     : std::string("Converting ... please wait!"));

    if (Settings.PdfA)
        Log.Write("PDFs are PDF/A-1b (colour profile %s)", PdfColourProfileFile().c_str());
    Log.Write("Start main file loop ...");
    const uint32_t start = Os.Seconds();
    m_outcome = RUN_COMPLETED;
    ConvertListed(list, limit, Settings.Jobs);
    m_elapsed = Os.Seconds() - start;
    list.Close();
    FinishRun(limit);

    EndRun();
    ReleaseLocks();
    m_result = Totals();
    m_view.RunEnded(m_result, m_state);
    m_view.HandleInput();
    return m_result;
}

void RunEngine::FinishRun(int32_t limit) {
    // The totals: on the view, then in the log. A run that did not reach
    // the end of its listing says so first, so that nobody takes its totals
    // for those of a whole volume.
    m_view.StatusChanged(FinalStatus());
    m_view.HandleInput();
    if (m_outcome == RUN_STOPPED) Log.Write("Warning, run stopped before the end of the listing!");
    if (m_limitReached)
        Log.Write("Warning, limit of %d files reached, files left unconverted!", limit);
    if (m_errors > 0 && m_outcome != RUN_TOO_MANY_ERRORS)
        Log.Write("Warning, %d files failed! Look for their '!Error' lines.", m_errors);
    if (m_outputErrors > 0)
        Log.Write("Warning, %d files filed without all their outputs! Look for their '!Error' "
                  "lines.",
                  m_outputErrors);
    if (m_linesNotDrawn > 0)
        Log.Write(
            "Warning, %s, beyond the last line of their pages! Look for their 'lines left "
            "out' lines.",
            LinesLeftOutText("lines not drawn", m_linesNotDrawn, m_reportsNotDrawnWhole).c_str());
    if (m_linesNotConverted > 0)
        Log.Write(
            "Warning, %s, after the end of their reports! Look for their 'lines left out' "
            "lines.",
            LinesLeftOutText("lines not converted", m_linesNotConverted, m_reportsNotConvertedWhole)
                .c_str());
    // The CSV index first, then the front end's files.
    TellSinks(&RunSink::FilingEnded);
    if (m_csv.Failed()) Log.Write("Warning, the CSV index is incomplete!");
    Log.Write("Files Processed: %d", m_processed);
    Log.Write("Longest Line: %d", m_state.RunLongestLine);
    Log.Write("Longest Line File: %s", m_state.RunLongestLineFile.c_str());
    Log.Write("Max Lines: %d", m_state.RunMostLines);
    Log.Write("Max Lines File: %s", m_state.RunMostLinesFile.c_str());
    // Everything the run wrote is on stable storage before the log says the
    // run is complete: one flush of each file system at the end, not one
    // for every file.
    FlushOutputs();
    Log.Write("Run %s ended.", m_runId.c_str());
    Log.Write("Completed Processing\n");
    if (Log.Unwritable()) m_logFailed = true;
    if (m_logFailed || m_flushFailed || m_csv.Failed()) m_view.StatusChanged(FinalStatus());
}

RunResult RunEngine::Totals() const {
    RunResult r;
    r.Outcome = m_outcome;
    r.Processed = m_processed;
    r.Errors = m_errors;
    r.OutputErrors = m_outputErrors;
    r.Expected = m_expected;
    r.LinesNotDrawn = m_linesNotDrawn;
    r.ReportsNotDrawnWhole = m_reportsNotDrawnWhole;
    r.LinesNotConverted = m_linesNotConverted;
    r.ReportsNotConvertedWhole = m_reportsNotConvertedWhole;
    r.ElapsedSeconds = m_elapsed;
    r.Refusal = m_refusal;
    r.RefusedCheck = m_refusedCheck;
    r.RunId = m_runId;
    r.LimitReached = m_limitReached;
    r.CsvFailed = m_csv.Failed();
    r.LogFailed = m_logFailed;
    r.FlushFailed = m_flushFailed;
    return r;
}

std::string RunEngine::FinalStatus() const {
    char status[96];
    std::snprintf(status, sizeof status, "Files processed: %d, Elapsed time: %u (seconds)",
                  m_processed, m_elapsed);
    std::string text = status;
    if (Settings.PdfA) text += ", PDF/A-1b";
    // A run that did not convert everything it took says so where the
    // operator looks; a clean run keeps the plain text.
    if (m_outcome == RUN_STOPPED) text += " -- stopped before the end!";
    if (m_outcome == RUN_TOO_MANY_ERRORS)
        text += " -- Quitting ... too many errors! Look in log!";
    else if (m_errors > 0)
        text += " -- " + std::to_string(m_errors) + " files failed! Look in log!";
    if (m_outputErrors > 0)
        text += " -- " + std::to_string(m_outputErrors) + " files lack an output! Look in log!";
    // Lines that no output shows, on pages that hold no more or after a
    // report's end: said where the window's operator looks, since the window
    // keeps no record of its files.
    const std::string notDrawn = LinesLeftOutText("Lines not drawn", m_linesNotDrawn,
                                                  m_reportsNotDrawnWhole),
                      notConverted = LinesLeftOutText("Lines not converted", m_linesNotConverted,
                                                      m_reportsNotConvertedWhole);
    if (m_linesNotDrawn > 0) text += " -- " + notDrawn;
    if (m_linesNotConverted > 0) text += " -- " + notConverted;
    if (m_csv.Failed()) text += " -- CSV index incomplete!";
    if (m_logFailed) text += " -- run log not written!";
    if (m_flushFailed) text += " -- outputs not flushed to disk!";
    return text;
}

void RunEngine::LogCutPath(const char* what, const char* cutPath) {
    Log.Write("%s", what);
    Log.Write(" ... path (cut to %d characters): %s", int(OS_FILE_LIST_PATH_SIZE - 1), cutPath);
}

void RunEngine::FlushOutputs() {
    std::vector<std::string> dirs;
    for (const std::string& dir : {m_state.PdfDir, m_state.UnknownDir,
                                   Settings.CreateCsv ? CsvDirectory(m_state) : std::string()})
        if (!dir.empty() && Os.DirExists(dir.c_str())) dirs.push_back(dir);
    const std::vector<int32_t> codes = OsFlushFileSystems(dirs);
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (codes[i] == 0) continue;
        Log.Write("!Error, cannot flush outputs to disk?, E=%d", codes[i]);
        Log.Write(" ... error: %s", OsErrorText(codes[i]));
        Log.Write(" ... dir: %s", dirs[i].c_str());
        m_flushFailed = true;
    }
}

void RunEngine::LogUnusableName(const char* what, const char* dir, const char* name) {
    Log.Write("%s", what);
    Log.Write(" ... error: %s", OsErrorText(OS_INVALID_PATH_NAME));
    Log.Write(" ... dir: %s", dir);
    Log.Write(" ... name: %s", OsShownText(name).c_str());
}
