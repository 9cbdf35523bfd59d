// The batch command's job: the set-up both front ends share (RunSetup), the
// input directory from the command line or the settings file, the --report
// file, the run on the command's view, the summary on standard output, and
// the exit status that tells a scheduler how the run ended.
#include "command/BatchJob.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "QuillmarkBuildInfo.h"
#include "command/BatchDryRun.h"
#include "command/BatchView.h"
#include "engine/OutputNaming.h"
#include "engine/RunChecks.h"
#include "engine/RunEngine.h"
#include "engine/RunSetup.h"
#include "engine/Volumes.h"
#include "engine/WorkDir.h"
#include "win32/Win32Drives.h"

namespace {

// The time now in UTC, as ISO 8601 ("2026-12-17T16:50:02Z").
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A drive path with the host path it stands for, where the two differ.
std::string WithHostPath(const std::string& drivePath) {
#ifdef _WIN32
    return drivePath;
#else
    const std::string host = Win32HostPath(drivePath);
    return host.empty() || host == drivePath ? drivePath : drivePath + " (" + host + ")";
#endif
}

} // namespace

BatchJob::BatchJob(const BatchOptions& options)
    : m_options(options), m_settings(m_options.Settings) {}

int BatchJob::Run() {
    // The drive table, the font and the colour profile first: one named in
    // vain stops the command before anything is touched.
    const SetupResult program = StartProgram(m_options.Font);
    if (program.Refused) return Fail(EXIT_USAGE, program.Why);
    const SetupResult prepared = PrepareRun(m_settings, m_options.IccProfile);
    if (prepared.Refused) return Fail(EXIT_USAGE, prepared.Why);

    // Without the working directory there is no settings file and no run
    // log, but a given directory still converts.
    const WorkDirSetup work = OpenWorkDir();
    m_haveWorkDir = work.Found;
    if (!work.Found)
        std::fprintf(stderr,
                     "quillmark-batch: %s The run is not logged and no input directory is "
                     "remembered.\n",
                     work.Missing.c_str());
    const int chosen = ChooseInputDir();
    if (chosen >= 0) return chosen;

    // The report's directory is checked with the run's own.
    if (!m_options.ReportPath.empty()) m_settings.ReportDir = ReportDirectory(m_options.ReportPath);
    if (m_options.DryRun) return PrintDryRun(m_settings, m_haveWorkDir ? WorkDir::LogPath() : "");
    if (!m_options.ReportPath.empty()) {
        const int prepared = PrepareReport();
        if (prepared >= 0) return prepared;
    }
    if (m_haveWorkDir) {
        const std::string log = OpenRunLog();
        if (!log.empty()) std::fprintf(stderr, "quillmark-batch: warning: %s\n", log.c_str());
    }
    if (!program.Warning.empty())
        std::fprintf(stderr, "quillmark-batch: warning: %s\n", program.Warning.c_str());
    return Convert();
}

int BatchJob::ChooseInputDir() {
    if (m_options.HaveInput) return ResolveInputDir(m_options, m_settings.MdDir);
    if (!m_haveWorkDir) return Usage("no INPUT_DIR given, and no settings file to remember one");
    // As the window does: a remembered directory that is gone is forgotten
    // (by a dry run only named).
    std::string forgotten;
    m_settings.MdDir = WorkDir::RememberedInputDir(&forgotten, !m_options.DryRun);
    if (!forgotten.empty())
        return Fail(EXIT_USAGE, "the remembered input directory " + forgotten +
                                    " no longer exists; it has been forgotten");
    if (m_settings.MdDir.empty())
        return Usage("no INPUT_DIR given, and none is remembered in " + WorkDir::SettingsPath());
    return -1;
}

int BatchJob::PrepareReport() {
    m_report = std::make_unique<RunReport>();
    m_reportMdDir = m_settings.MdDir;
    RunState state;
    state.MdDir = m_settings.MdDir;
    const std::string logPath = m_haveWorkDir ? WorkDir::LogPath() : std::string();
    const RunReport::Others others = {
        {"run log", logPath},
        {"settings file", m_haveWorkDir ? WorkDir::SettingsPath() : std::string()},
        {"working directory's lock", m_haveWorkDir ? WorkLockPath(logPath.c_str()) : std::string()},
        {"volume's lock", VolumeLockPath(m_settings.MdDir)},
        {"CSV index", CsvIndexName(state)},
    };
    const std::string refused = m_report->Prepare(m_options.ReportPath, m_settings.MdDir, others);
    if (!refused.empty()) return Fail(EXIT_USAGE, refused);
    return -1;
}

int BatchJob::Convert() {
    BatchView view(!m_options.Quiet && isatty(STDERR_FILENO) == 1);
    RunEngine engine(view);
    view.Attach(&engine);
    view.AttachReport(m_report.get(), ReportStart());
    BatchInstallInterruptHandler();

    const RunResult& result = engine.RunBatch(m_settings);
    const RunState& state = engine.State();
    switch (result.Outcome) {
    case RUN_INPUT_DIR_MISSING:
        return Fail(EXIT_USAGE, view.StatusText() + " " + state.MdDir);
    case RUN_NO_EXPECTED_FILES:
        if (!m_options.Quiet) std::printf("%s\n", view.StatusText().c_str());
        return Fail(EXIT_NO_EXPECTED_FILES,
                    "no files are expected for volume " + std::to_string(VolumeNumber(state)) +
                        " of " + state.MdDir +
                        "; nothing converted (the volume table does not list it: --expected N "
                        "gives its count)");
    case RUN_REFUSED: // the view has said why
    case RUN_LOCKED:
        return ExitStatusOf(result);
    case RUN_LIMIT_NOT_INTEGER: // the command line checked the number
    case RUN_NOT_STARTED:
        return Fail(ExitStatusOf(result), "the run did not start");
    default:
        break;
    }
    if (!m_options.Quiet) PrintSummary(result, state, view.StatusText());
    return SayHowItEnded(result, state);
}

void BatchJob::PrintSummary(const RunResult& result, const RunState& state,
                            const std::string& status) const {
    std::printf("%s\n", status.c_str());
    if (result.LimitReached)
        std::printf("Stopped at the limit of %d files; files are left unconverted "
                    "(--no-limit converts every file)\n",
                    result.Expected);
    std::printf("Expected Files: %d\n", result.Expected);
    std::printf("Reformatted Files: %d\n", state.KnownCount);
    std::printf("Unknown: %d\n", state.UnknownCount);
    std::printf("Max Line Length: %d\n", state.RunLongestLine);
    std::printf("Failed Files: %d\n", result.Errors);
    std::printf("PDF files output: %s\n", WithHostPath(state.PdfDir).c_str());
    std::printf("Unknown PDF: %s\n", WithHostPath(state.UnknownDir).c_str());
    if (m_settings.CreateCsv)
        std::printf("CSV index: %s\n", WithHostPath(CsvIndexName(state)).c_str());
    if (m_haveWorkDir) std::printf("Run log: %s\n", WithHostPath(WorkDir::LogPath()).c_str());
    std::fflush(stdout);
}

int BatchJob::SayHowItEnded(const RunResult& result, const RunState& state) const {
    const int code = ExitStatusOf(result);
    if (result.Outcome == RUN_TOO_MANY_ERRORS)
        return Fail(code, "Quitting ... too many errors! Look in log!");
    if (result.Outcome == RUN_STOPPED) return Fail(code, "the run was interrupted");
    // A completed run is a success only when nothing went missing; each
    // loss is said.
    if (result.Errors > 0)
        Fail(code, std::to_string(result.Errors) +
                       " files failed; their '!Error' lines in the run log say why");
    if (result.OutputErrors > 0)
        Fail(code, std::to_string(result.OutputErrors) +
                       " files were filed without all their outputs (a .mdf not saved); their "
                       "'!Error' lines in the run log say why");
    if (result.CsvFailed)
        Fail(code, "the CSV index " + CsvIndexName(state) +
                       " could not be written whole (see the run log)");
    if (result.FlushFailed)
        Fail(code, "the outputs could not be flushed to disk (see the run log)");
    if (result.LogFailed) Fail(code, "the run log " + WorkDir::LogPath() + " could not be written");
    return code;
}

namespace {

// Appends ,"name":value to a JSON record; `value` is JSON already.
void AddField(std::string& record, const char* name, const std::string& value) {
    record += ",\"";
    record += name;
    record += "\":";
    record += value;
}

const char* JsonBool(bool value) {
    return value ? "true" : "false";
}

} // namespace

// The report's first record: what ran, when, on what, with which switches.
std::string BatchJob::ReportStart() const {
    std::string r = "{\"record\":\"start\",\"program\":\"quillmark-batch\"";
    AddField(r, "version", JsonString(QuillmarkVersion));
    AddField(r, "started", JsonString(UtcNow()));
    AddField(r, "input", JsonString(m_settings.MdDir));
    r += ',';
    r += JsonHostFields(Win32HostPath(m_settings.MdDir));
    if (!m_settings.DriveTable.empty())
        AddField(r, "drive_table", JsonString(m_settings.DriveTable));
    RunState state;
    state.MdDir = m_settings.MdDir;
    const int32_t volume = VolumeNumber(state);
    const bool given = m_settings.ExpectedFiles > 0;
    AddField(r, "volume", std::to_string(volume));
    AddField(r, "expected",
             std::to_string(given ? m_settings.ExpectedFiles : ExpectedFilesOf(volume)));
    AddField(r, "expected_from", given ? "\"--expected\"" : "\"volume table\"");
    r += ",\"options\":{\"limit\":";
    r += m_settings.Limit ? std::to_string(m_settings.LimitValue) : std::string("null");
    AddField(r, "mdf", JsonBool(m_settings.MdfSave));
    AddField(r, "csv", JsonBool(m_settings.CreateCsv));
    AddField(r, "predelete", JsonBool(m_settings.PreDelete));
    AddField(r, "jobs", std::to_string(m_settings.Jobs));
    r += '}';
    // What kind of PDFs the outputs are.
    r += m_settings.PdfA ? ",\"pdf\":\"PDF/A-1b\",\"pdfa\":true}"
                         : ",\"pdf\":\"PDF-1.3\",\"pdfa\":false}";
    return r;
}

int BatchJob::FinishReport(int code) {
    if (!m_report) return code;
    if (!m_report->Begun()) {
        m_report->Abandon(); // the run never started: an earlier report stays
        return code;
    }
    m_report->SkipUnfiled(m_reportMdDir);
    if (m_report->Finish("\"ended\":" + JsonString(UtcNow()) +
                         ",\"exit_status\":" + std::to_string(code)))
        return code;
    Fail(EXIT_FILES_FAILED, "the report " + m_report->Path() + " could not be written whole (" +
                                m_report->Error() + ")");
    return code == EXIT_COMPLETED ? EXIT_FILES_FAILED : code;
}
