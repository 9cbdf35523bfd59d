// The batch command's job: the set-up both front ends share (RunSetup), the
// input directory from the command line or the settings file, the --report
// file, the run on the command's view, the summary on standard output, and
// the exit status that tells a scheduler how the run ended.
#include "command/BatchJob.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "QuillmarkBuildInfo.h"
#include "command/BatchDryRun.h"
#include "command/BatchView.h"
#include "command/RecordSinks.h"
#include "engine/OutputNaming.h"
#include "engine/RunChecks.h"
#include "engine/RunEngine.h"
#include "engine/RunSetup.h"
#include "engine/Volumes.h"
#include "engine/WorkDir.h"
#include "os/OsCodes.h"
#include "os/OsLock.h"
#include "os/OsShown.h"
#include "pdf/PdfWriter.h"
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

// The local date now ("2026-12-18"), for a report's {date}.
std::string LocalDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// A drive path with the host path it stands for, where the two differ.
std::string WithHostPath(const std::string& drivePath) {
#ifdef _WIN32
    return OsShownText(drivePath);
#else
    const std::string host = Win32HostPath(drivePath);
    return OsShownText(host.empty() || host == drivePath ? drivePath
                                                         : drivePath + " (" + host + ")");
#endif
}

} // namespace

BatchJob::BatchJob(const BatchOptions& options)
    : m_options(options), m_settings(m_options.Settings) {}

int RunJobs(const BatchOptions& options) {
    // One date for the whole job: a night's reports carry the night's
    // date, even for the volumes converted after midnight.
    BatchOptions one = options;
    one.ReportDate = LocalDate();
    if (options.Inputs.size() <= 1) {
        BatchJob job(one);
        return job.FinishReport(job.Run());
    }
    const size_t count = options.Inputs.size();
    int worst = EXIT_COMPLETED;
    std::string statuses;
    for (size_t i = 0; i < count; ++i) {
        // An interrupt between two volumes ends the job before the next one.
        if (BatchInterruptPending()) {
            worst = std::max(worst, static_cast<int>(EXIT_INTERRUPTED));
            Fail(EXIT_INTERRUPTED,
                 "interrupted: " + options.Inputs[i] + " and the volumes after it were not run");
            break;
        }
        one.Input = options.Inputs[i];
        one.HaveInput = true;
        if (!options.Quiet) {
            std::printf("%sVolume %zu of %zu: %s\n", i > 0 ? "\n" : "", i + 1, count,
                        OsShownText(one.Input).c_str());
            std::fflush(stdout);
        }
        BatchJob job(one);
        const int code = job.FinishReport(job.Run());
        worst = std::max(worst, code);
        statuses += (statuses.empty() ? "" : ", ") + OsShownText(options.Inputs[i]) + " " +
                    std::to_string(code);
        if (code == EXIT_INTERRUPTED) {
            if (i + 1 < count)
                Fail(code, "interrupted: the volumes after " + options.Inputs[i] + " were not run");
            break;
        }
    }
    if (!options.Quiet)
        std::printf("\nExit statuses: %s; the job's: %d\n", statuses.c_str(), worst);
    return worst;
}

int BatchJob::Run() {
    // The drive table, the font and the colour profile first: one named in
    // vain stops the command before anything is touched.
    const SetupResult program = StartProgram(m_options.Font);
#ifndef _WIN32
    // A drive table that cannot be read maps no path, not even the report's.
    if (program.Refused && !Win32DriveTableError().empty()) return Fail(EXIT_USAGE, program.Why);
#endif
    const SetupResult prepared = PrepareRun(m_settings, m_options.IccProfile);
    const char* setupCheck = program.Refused    ? "report font"
                             : prepared.Refused ? "colour profile"
                                                : nullptr;
    const std::string setupWhy = program.Refused ? program.Why : prepared.Why;
    // Such a refusal goes on the record when there is a report to write and
    // the input directory is known without touching the settings file.
    if (setupCheck && (m_options.DryRun || m_options.ReportPath.empty() || !m_options.HaveInput))
        return Fail(EXIT_USAGE, setupWhy);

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

    // The interrupted run's report is read before this run's report (which
    // may be the same file) is begun.
    if (!m_options.ResumePath.empty()) {
        const int resumed = ReadResume();
        if (resumed >= 0) return resumed;
    }
    // The report and the manifest are sinks of the run: their checks stand
    // in the run's list, made by the dry run as by the run.
    MakeSinks();
    if (m_options.DryRun)
        return PrintDryRun(m_settings, m_haveWorkDir ? WorkDir::LogPath() : "", Sinks());
    if (setupCheck) {
        // Refused before the run: on the record only where the report may be.
        if (m_reportSink && !m_reportSink->Prepared().empty())
            return Fail(m_report->Busy() ? EXIT_LOCKED : EXIT_USAGE, m_reportSink->Prepared());
        RecordRefusal(setupCheck, setupWhy, std::string());
        return Fail(EXIT_USAGE, setupWhy);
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

int BatchJob::ReadResume() {
    m_resumed = std::make_unique<EarlierRun>();
    EarlierRun& run = *m_resumed;
    const std::string why = ReadEarlierRun(m_options.ResumePath, run);
    if (!why.empty()) return Fail(EXIT_USAGE, "--resume: " + why);
    if (run.Input != m_settings.MdDir)
        return Fail(EXIT_USAGE, "--resume: " + run.ReportHost + " is the report of a run of " +
                                    run.Input + ", not of " + m_settings.MdDir);
    std::string options;
    if (run.Mdf != m_settings.MdfSave) options += run.Mdf ? " --mdf" : " without --mdf";
    if (run.Csv != m_settings.CreateCsv) options += run.Csv ? " --csv" : " without --csv";
    if (run.PdfA != m_settings.PdfA) options += run.PdfA ? " --pdfa" : " without --pdfa";
    if (run.PreDelete != m_settings.PreDelete)
        options += run.PreDelete ? " without --no-predelete" : " --no-predelete";
    if (!options.empty())
        return Fail(EXIT_USAGE, "--resume: the run in " + run.ReportHost +
                                    " was made with other options: give them as it had them (" +
                                    options.substr(1) + ")");
    // Pre-delete, as the interrupted run had it, removes only what no record
    // accounts for (see RunSettings::Resumed).
    const size_t taken = run.Filed.size();
    m_settings.Resumed = std::make_shared<const ResumedFiles>(std::move(run.Filed));
    if (run.PdfA) m_settings.ArchivalTime = run.Started;
    if (!m_options.Quiet)
        std::printf("Resuming from %s: %zu files filed as recorded, %d changed since (converted "
                    "again)\n",
                    run.ReportHost.c_str(), taken, run.Changed);
    return -1;
}

void BatchJob::MakeSinks() {
    if (!m_options.ReportPath.empty()) {
        m_report = std::make_unique<RunRecord>();
        if (m_resumed) m_report->KeepUntilFinished(m_resumed->ReportHost);
        RunState state;
        state.MdDir = m_settings.MdDir;
        const std::string logPath = m_haveWorkDir ? WorkDir::LogPath() : std::string();
        RunRecord::Others others = {
            {"run log", logPath},
            {"settings file", m_haveWorkDir ? WorkDir::SettingsPath() : std::string()},
            {"working directory's lock",
             m_haveWorkDir ? WorkLockPath(logPath.c_str()) : std::string()},
            {"volume's lock", VolumeLockPath(m_settings.MdDir)},
            {"CSV index", CsvIndexName(state)},
            {"manifest", ManifestName(state)},
        };
        m_reportSink = std::make_unique<ReportSink>(
            *m_report, ReportPathFor(m_options.ReportPath, m_settings.MdDir, m_options.ReportDate),
            m_settings.MdDir, std::move(others),
            [this](const std::string& runId) { return ReportStart(runId); });
    }
    if (m_options.Manifest) {
        m_manifest = std::make_unique<Manifest>();
        m_manifestSink = std::make_unique<ManifestSink>(*m_manifest, m_settings.MdDir);
    }
}

std::vector<RunSink*> BatchJob::Sinks() const {
    std::vector<RunSink*> sinks;
    if (m_reportSink) sinks.push_back(m_reportSink.get());
    if (m_manifestSink) sinks.push_back(m_manifestSink.get());
    return sinks;
}

bool BatchJob::WaitForLocks(std::chrono::steady_clock::time_point deadline) const {
    const std::string work = m_haveWorkDir ? WorkLockPath(WorkDir::LogPath().c_str()) : "";
    const std::string volume = VolumeLockPath(m_settings.MdDir);
    bool said = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // Looked at only: the run takes the locks itself, and says so when
        // it loses them to another run after all.
        std::string heldBy;
        int32_t code = work.empty() ? 0 : COsLock::Probe(work.c_str(), &heldBy);
        if (code != OS_LOCK_VIOLATION) code = COsLock::Probe(volume.c_str(), &heldBy);
        if (code != OS_LOCK_VIOLATION) return true;
        if (!said && !m_options.Quiet) {
            std::fprintf(stderr,
                         "quillmark-batch: another run holds a lock (%s); waiting up to %d "
                         "seconds for it to end\n",
                         OsShownText(heldBy).c_str(), m_options.WaitSeconds);
            said = true;
        }
        for (int i = 0; i < 10; ++i) {
            if (BatchInterruptPending()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return !BatchInterruptPending();
}

int BatchJob::Convert() {
    BatchView view(!m_options.Quiet && isatty(STDERR_FILENO) == 1);
    RunEngine engine(view);
    view.Attach(&engine);
    for (RunSink* sink : Sinks())
        engine.AttachSink(sink);
    if (m_report && m_resumed) {
        m_report->CarryDeleted(m_resumed->Deleted);
        m_report->CarryFiled(&m_resumed->Records);
    }
    BatchInstallInterruptHandler();

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(m_options.WaitSeconds);
    for (;;) {
        if (!WaitForLocks(deadline)) {
            RecordRefusal("wait", "interrupted while waiting for another run's lock",
                          std::string());
            return Fail(EXIT_INTERRUPTED, "interrupted while waiting; nothing changed");
        }
        engine.RunBatch(m_settings);
        // Another run took a lock between the look and the run: wait on.
        if (engine.Result().Outcome != RUN_LOCKED || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const RunResult& result = engine.Result();
    const RunState& state = engine.State();
    // The index this run put in place, whose digest the report's last record gives.
    if (m_settings.CreateCsv && !result.CsvFailed && result.Outcome != RUN_REFUSED &&
        result.Outcome != RUN_LOCKED && result.Outcome != RUN_NOT_STARTED)
        m_csvPlaced = CsvIndexName(state);
    switch (result.Outcome) {
    case RUN_INPUT_DIR_MISSING:
        RecordRefusal("input directory", view.StatusText() + " " + state.MdDir, result.RunId);
        return Fail(EXIT_USAGE, view.StatusText() + " " + state.MdDir);
    case RUN_NO_EXPECTED_FILES: {
        if (!m_options.Quiet) std::printf("%s\n", OsShownText(view.StatusText()).c_str());
        const std::string why =
            "no files are expected for volume " + std::to_string(VolumeNumber(state)) + " of " +
            state.MdDir +
            "; nothing converted (the volume table does not list it: --expected N gives its "
            "count)";
        RecordRefusal("expected files", why, result.RunId);
        return Fail(EXIT_NO_EXPECTED_FILES, why);
    }
    case RUN_REFUSED: // the view has said why
    case RUN_LOCKED:
    case RUN_REFUSED_REQUEST:
        RecordRefusal(result.RefusedCheck, result.Refusal, result.RunId);
        return ExitStatusOf(result);
    case RUN_LIMIT_NOT_INTEGER: // the command line checked the number
    case RUN_NOT_STARTED:
        RecordRefusal("start", "the run did not start", result.RunId);
        return Fail(ExitStatusOf(result), "the run did not start");
    default:
        break;
    }
    if (!m_options.Quiet) PrintSummary(result, state, view.StatusText());
    const int code = SayHowItEnded(result, state);
    if (!m_manifest || !m_manifest->Begun() || m_manifest->Error().empty()) return code;
    // The earlier manifest stays; this run's, whatever of it was written,
    // stays under its temporary name.
    Fail(EXIT_FILES_FAILED, "the manifest " + WithHostPath(m_manifest->Path()) +
                                " could not be written whole (" + m_manifest->Error() + ")");
    return code == EXIT_COMPLETED ? EXIT_FILES_FAILED : code;
}

void BatchJob::RecordRefusal(const std::string& check, const std::string& reason,
                             const std::string& runId) {
    m_refusedCheck = check;
    m_refusal = reason;
    // A run refused before its report's check was made writes its report
    // only where that check allows; one the report's check refused, none.
    if (!m_reportSink || check == ReportSink::kCheckName) return;
    if (m_reportSink->Prepared().empty())
        m_report->BeginRefusal(ReportStart(runId));
    else
        Fail(EXIT_USAGE, "the refusal is on no record: " + m_reportSink->Prepared());
}

void BatchJob::PrintSummary(const RunResult& result, const RunState& state,
                            const std::string& status) const {
    std::printf("%s\n", OsShownText(status).c_str());
    if (result.LimitReached)
        std::printf("Stopped at the limit of %d files; files are left unconverted "
                    "(--no-limit converts every file)\n",
                    result.Expected);
    std::printf("Expected Files: %d\n", result.Expected);
    std::printf("Reformatted Files: %d\n", state.KnownCount);
    std::printf("Unknown: %d\n", state.UnknownCount);
    std::printf("Max Line Length: %d\n", state.RunLongestLine);
    std::printf("Failed Files: %d\n", result.Errors);
    std::printf("%s\n", LinesLeftOutText("Lines not drawn", result.LinesNotDrawn,
                                         result.ReportsNotDrawnWhole)
                            .c_str());
    std::printf("%s\n", LinesLeftOutText("Lines not converted", result.LinesNotConverted,
                                         result.ReportsNotConvertedWhole)
                            .c_str());
    std::printf("PDF files output: %s\n", WithHostPath(state.PdfDir).c_str());
    std::printf("Unknown PDF: %s\n", WithHostPath(state.UnknownDir).c_str());
    if (m_settings.CreateCsv)
        std::printf("CSV index: %s\n", WithHostPath(CsvIndexName(state)).c_str());
    if (m_manifest && !m_manifest->Digest().empty())
        std::printf("Manifest: %s\n", WithHostPath(m_manifest->Path()).c_str());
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

// The report's first record: what ran, when, on what, with which switches.
std::string BatchJob::ReportStart(const std::string& runId) const {
    StartRecord r;
    r.Version = QuillmarkVersion;
    r.Started = UtcNow();
    // The run's id, as its lines in the run log carry it (none: the run
    // was refused before it had one).
    if (!runId.empty()) r.RunId = runId;
    r.Input = m_settings.MdDir;
    r.Host = HostTextOf(Win32HostPath(m_settings.MdDir));
    if (!m_settings.DriveTable.empty()) r.DriveTable = m_settings.DriveTable;
    // The mapping the drive paths below were made with, so that they can be
    // found again where the archive has moved.
    r.Drives = DriveMapping();
    if (m_resumed) {
        // The report of the run this one continues, as it was read.
        ResumedFrom from;
        from.Host = HostTextOf(m_resumed->ReportHost);
        from.Sha256 = m_resumed->ReportSha256;
        from.Complete = m_resumed->Complete;
        from.RunId = m_resumed->RunId;
        from.Started = m_resumed->StartedText;
        r.Resumed = from;
    }
    RunState state;
    state.MdDir = m_settings.MdDir;
    const int32_t volume = VolumeNumber(state);
    const bool given = m_settings.ExpectedFiles > 0;
    r.Volume = volume;
    r.Expected = given ? m_settings.ExpectedFiles : ExpectedFilesOf(volume);
    r.ExpectedFrom = given ? "--expected" : "volume table";
    r.HasOptions = true;
    if (m_settings.Limit) r.Limit = m_settings.LimitValue;
    r.Mdf = m_settings.MdfSave;
    r.Csv = m_settings.CreateCsv;
    r.PreDelete = m_settings.PreDelete;
    r.Jobs = m_settings.Jobs;
    r.Wait = m_options.WaitSeconds;
    r.Manifest = m_options.Manifest;
    // What kind of PDFs the outputs are.
    r.Pdf = m_settings.PdfA ? "PDF/A-1b" : "PDF-1.3";
    r.HasPdfA = true;
    r.PdfA = m_settings.PdfA;
    // What the pages were made with: the report font, and an archival
    // page's colour profile (only a started run has found them).
    if (!runId.empty()) {
        r.Font = FileDigestOf(PdfFontFile());
        if (m_settings.PdfA) r.Profile = FileDigestOf(PdfColourProfileFile());
    }
    return EncodeStart(r);
}

int BatchJob::FinishReport(int code) {
    if (!m_report) return code;
    if (!m_report->Begun()) {
        // The report itself was refused (an earlier one stays), or it could
        // not be created when the run began: then the run is not on the
        // record, and the exit status says so.
        const std::string error = m_report->Error();
        m_report->Abandon();
        if (error.empty()) return code;
        Fail(EXIT_FILES_FAILED,
             "the report " + m_report->Path() + " could not be written (" + error + ")");
        return code == EXIT_COMPLETED ? EXIT_FILES_FAILED : code;
    }
    // A refused run lists nothing: it took no file.
    EndRecord end;
    end.Ended = UtcNow();
    end.ExitStatus = code;
    if (!m_csvPlaced.empty()) {
        end.CsvIndex = FileDigestOf(Win32HostPath(m_csvPlaced));
        end.CsvIndex->Path = m_csvPlaced;
    }
    // The manifest this run put in place, with the digest of what it wrote.
    if (m_manifest && !m_manifest->Digest().empty()) {
        FileDigest manifest;
        manifest.Path = m_manifest->Path();
        manifest.Host = HostTextOf(Win32HostPath(m_manifest->Path()));
        manifest.Sha256 = m_manifest->Digest();
        end.Manifest = manifest;
    }
    if (!m_refusedCheck.empty()) end.Refused = std::make_pair(m_refusedCheck, m_refusal);
    if (m_report->Finish(end)) return code;
    Fail(EXIT_FILES_FAILED, "the report " + m_report->Path() + " could not be written whole (" +
                                m_report->Error() + ")");
    return code == EXIT_COMPLETED ? EXIT_FILES_FAILED : code;
}
