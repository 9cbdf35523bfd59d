// --dry-run's lines: a person reads them as a list, a script splits each at
// its first ": ". Checks are "check: <name>: ok|REFUSED: <detail>".
#include "command/BatchDryRun.h"

#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/RunPlan.h"
#include "os/OsShown.h"

// PlanRun works out the whole plan in one call, and the rest only formats it, so a new fact
// belongs in RunPlan first. The lines go from the input and the volume's counts through pre-delete
// and the output paths to the checks. plan.Start then decides both the closing verdict and the
// returned exit status, which RunJobs weighs against those of the other volumes.
int PrintDryRun(const RunSettings& settings, const std::string& logPath,
                const std::vector<RunSink*>& sinks) {
    const RunPlan plan = PlanRun(settings, logPath, sinks);
    std::printf("Dry run: nothing is written\n");
    std::printf("Input directory: %s\n", OsShownText(plan.MdDir).c_str());
    if (!settings.DriveTable.empty())
        std::printf("Drive table: %s\n", OsShownText(settings.DriveTable).c_str());
    for (const std::string& passed : settings.PassedBy)
        std::printf("Passed by: %s\n", OsShownText(passed).c_str());
    std::printf("Volume: %d\n", plan.Volume);
    // Zero files means that the table has no entry for this volume.
    if (plan.TableFiles > 0)
        std::printf("Volume table: %d files\n", plan.TableFiles);
    else
        std::printf("Volume table: volume %d not listed\n", plan.Volume);
    // Printed beside the table's count so that the two can be compared; zero or less counts as not
    // given.
    if (settings.ExpectedFiles > 0)
        std::printf("Expected Files given: %d (--expected)\n", settings.ExpectedFiles);
    std::printf("Expected Files: %d\n", plan.ExpectedFiles);
    std::printf("Print files (*.md): %d\n", plan.PrintFiles);
    std::printf("Would convert: %d\n", plan.WouldTake);
    if (settings.PreDelete) {
        std::printf("Pre-delete PDF directory: %d files\n", plan.PdfDirFiles);
        std::printf("Pre-delete unknown directory: %d files\n", plan.UnknownDirFiles);
        if (!plan.ManifestDeleted.empty())
            std::printf("Pre-delete earlier manifest: %s\n", plan.ManifestDeleted.c_str());
    } else {
        std::printf("Pre-delete: off\n");
    }
    std::printf("PDF files output: %s\n", OsShownText(plan.PdfDir).c_str());
    std::printf("Unknown PDF: %s\n", OsShownText(plan.UnknownDir).c_str());
    if (!plan.CsvIndex.empty()) std::printf("CSV index: %s\n", OsShownText(plan.CsvIndex).c_str());
    std::printf("Run log: %s\n", plan.LogPath.empty() ? "none" : OsShownText(plan.LogPath).c_str());
    // Passed checks are listed too, and a refusal does not end the loop, so one dry run shows
    // every refusal in the plan.
    for (const RunPlan::Check& check : plan.Checks)
        std::printf("Check %s: %s: %s\n", check.Name.c_str(), check.Passes ? "ok" : "REFUSED",
                    OsShownText(check.Detail).c_str());

    // The run's own mapping from an outcome to an exit status.
    RunResult start;
    // Only Outcome is set; the rest stays as in a fresh RunResult, since no file has been
    // converted.
    start.Outcome = plan.Start;
    const int code = ExitStatusOf(start);
    // Stands for any outcome without a case below, RUN_REFUSED for one.
    const char* verdict = "the run would be refused";
    switch (plan.Start) {
    // Here this means that nothing stops the start, not that a run has finished.
    case RUN_COMPLETED:
        verdict = "the run would start";
        break;
    case RUN_INPUT_DIR_MISSING:
        verdict = "the input directory was not found";
        break;
    case RUN_NO_EXPECTED_FILES:
        verdict = "no files are expected for the volume";
        break;
    case RUN_LOCKED:
        verdict = "the run would be refused: another run holds a lock";
        break;
    default:
        break;
    }
    std::printf("Result: %s (exit status %d)\n", verdict, code);
#ifndef _WIN32
    // Root may write where the scheduled service's user may not: its "ok"
    // says nothing of the service's rights.
    if (geteuid() == 0)
        std::printf("Note: checked as root, who may write anywhere; check as the user who will "
                    "run it (runuser -u USER -- quillmark-batch --dry-run ...)\n");
#endif
    // Sends the plan out before anything the caller may still say on standard error, which a
    // buffered pipe would otherwise put first.
    std::fflush(stdout);
    return code;
}
