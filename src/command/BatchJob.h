// BatchJob: one invocation of quillmark-batch, once its command line has
// been read (BatchArguments). It makes the set-up both front ends share,
// takes the input directory, prepares the --report file, runs the engine on
// the command's view, prints the summary and turns how the run ended into
// the command's exit status (ExitStatusOf). RunJobs runs one such job for
// every INPUT_DIR of the command line.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "command/BatchArguments.h"
#include "command/BatchResume.h"
#include "command/Manifest.h"
#include "command/RecordSinks.h"
#include "command/RunRecord.h"
#include "engine/RunResult.h"
#include "engine/RunState.h"

// Runs a job for each INPUT_DIR of `options` (or the remembered one), one
// after the other; the highest of their exit statuses.
int RunJobs(const BatchOptions& options);

class BatchJob {
  public:
    explicit BatchJob(const BatchOptions& options);

    // Runs the job; the exit status.
    int Run();
    // Completes the --report file after Run: its skipped records, or the
    // refusal of a run that did not start. The exit status, made 4 when the
    // report could not be written whole.
    int FinishReport(int code);

  private:
    // The input directory: INPUT_DIR, or the one remembered. -1 when found,
    // otherwise the exit status to end with.
    int ChooseInputDir();
    // The --report file and the --manifest as sinks of the run (none when
    // not asked for); their checks are made with the run's.
    void MakeSinks();
    std::vector<RunSink*> Sinks() const;
    // --resume: reads the interrupted run's report into the settings. -1
    // when ready, otherwise the exit status (said why).
    int ReadResume();
    // The run, and how it ended; the exit status.
    int Convert();
    void PrintSummary(const RunResult& result, const RunState& state,
                      const std::string& status) const;
    // Says on standard error why a run that started did not succeed; the
    // exit status.
    int SayHowItEnded(const RunResult& result, const RunState& state) const;
    std::string ReportStart(const std::string& runId) const;
    // A run that did not start: why, and which check said so, for the
    // report, which gets its first record now.
    void RecordRefusal(const std::string& check, const std::string& reason,
                       const std::string& runId);
    // With --wait: waits until no run holds the working directory's or the
    // volume's lock, or until `deadline`. False when an interrupt came.
    bool WaitForLocks(std::chrono::steady_clock::time_point deadline) const;

    BatchOptions m_options;
    RunSettings& m_settings; // m_options.Settings
    bool m_haveWorkDir = false;
    std::unique_ptr<RunRecord> m_report;
    // --manifest: its Path and Digest once the run has put it in place.
    std::unique_ptr<Manifest> m_manifest;
    std::unique_ptr<ReportSink> m_reportSink;
    std::unique_ptr<ManifestSink> m_manifestSink;
    std::string m_refusedCheck;            // the check that refused the run; "" when it started
    std::unique_ptr<EarlierRun> m_resumed; // --resume: the run this one continues
    std::string m_csvPlaced; // the CSV index this run put in place (drive path); "" when none
    std::string m_refusal;   // why
};
