// BatchJob: one invocation of quillmark-batch. It reads the command line into
// the run settings, sets up the working directory, runs the engine and turns
// how the run ended into the command's exit status, so that main only hands
// it the arguments.
#pragma once
#include <memory>
#include <string>

#include "app/RunReport.h"
#include "engine/RunSettings.h"

class BatchJob {
  public:
    // The command's exit statuses (documented in --help and the README).
    enum ExitCode {
        EXIT_COMPLETED = 0,
        EXIT_TOO_MANY_ERRORS = 1,
        EXIT_USAGE = 2,
        EXIT_NO_EXPECTED_FILES = 3,
        EXIT_FILES_FAILED = 4,
        EXIT_REFUSED = 5,
        EXIT_LOCKED = 6,
        EXIT_INTERRUPTED = 130,
    };

    // Reads the command line. -1 when the job is to run; otherwise the exit
    // status to end with (after --help, or a wrong command line).
    int ParseArguments(int argc, char** argv);
    // Runs the job; the exit status.
    int Run();
    // Completes the --report file after Run: its skipped records, or its
    // removal when the run never started. The exit status, made 4 when the
    // report could not be written whole.
    int FinishReport(int code);

  private:
    std::string ReportStart() const;

    RunSettings m_settings;
    std::string m_input; // INPUT_DIR as given
    bool m_haveInput = false;
    bool m_quiet = false;
    std::string m_font;       // --font PATH; empty: not given
    std::string m_iccProfile; // --icc-profile PATH; empty: not given
    bool m_dryRun = false;
    std::string m_reportPath; // --report FILE; empty: not given
    std::unique_ptr<RunReport> m_report;
    std::string m_reportMdDir; // the input directory the report lists
};
