// The dry run's plan: RunBatch's checks (RunChecks) in RunBatch's order, each
// made by looking only. Where the run would stop at its first refusal, the
// plan goes on and names every check that would refuse; Start is the first.
#include "engine/RunPlan.h"

#include "engine/CsvIndex.h"
#include "engine/ListedFile.h"
#include "engine/RunSink.h"
#include "engine/OutputNaming.h"
#include "engine/Volumes.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsLock.h"
#include "os/StreamMemory.h"
#include "pdf/PdfWriter.h"

namespace {

// Files directly in dir (what pre-delete removes); 0 when it is not there.
int32_t FilesIn(const std::string& dir) {
    int32_t count = 0;
    CFileList list;
    if (list.Open(dir.c_str(), "*") != 0) return 0;
    while (NextPlainFile(list))
        if (!list.PathCut()) ++count;
    list.Close();
    return count;
}

void Add(RunPlan& plan, const std::string& name, bool passes, const std::string& detail,
         RunOutcome refusal) {
    plan.Checks.push_back({name, passes, detail});
    if (!passes && plan.Start == RUN_COMPLETED) plan.Start = refusal;
}

} // namespace

RunPlan PlanRun(const RunSettings& settings, const std::string& logPath,
                const std::vector<RunSink*>& frontSinks) {
    RunPlan plan;
    RunState state;
    state.MdDir = settings.MdDir;
    plan.MdDir = state.MdDir;
    plan.PdfDir = state.PdfDir = PdfDirOf(state.MdDir);
    plan.UnknownDir = state.UnknownDir = UnknownDirOf(state.MdDir);
    plan.LogPath = logPath;
    if (settings.CreateCsv) plan.CsvIndex = CsvIndexName(state);
    plan.Volume = VolumeNumber(state);

    // The table's count is shown whether or not the directory is there.
    plan.TableFiles = ExpectedFilesOf(plan.Volume);
    plan.ExpectedFiles = settings.ExpectedFiles > 0 ? settings.ExpectedFiles : plan.TableFiles;
    if (!Os.DirExists(plan.MdDir.c_str())) {
        Add(plan, "input directory", false, plan.MdDir + " (not found)", RUN_INPUT_DIR_MISSING);
        return plan;
    }
    if (plan.ExpectedFiles < 1) {
        Add(plan, "expected files", false,
            "no files are expected for volume " + std::to_string(plan.Volume),
            RUN_NO_EXPECTED_FILES);
        return plan;
    }
    int32_t limit = INT32_MAX;
    if (settings.Limit && settings.LimitValue < plan.ExpectedFiles) {
        limit = settings.LimitValue < 1 ? 1 : settings.LimitValue; // checked after each file
        plan.ExpectedFiles = settings.LimitValue;
    }

    // The run's own checks, each made by looking only.
    CFileList list;
    CheckPlace place;
    place.Settings = &settings;
    place.State = &state;
    place.LogPath = logPath;
    place.Dry = true;
    place.List = &list;
    CsvIndex csv; // a dry run's checks never make it
    std::vector<RunSink*> sinks = {&csv};
    sinks.insert(sinks.end(), frontSinks.begin(), frontSinks.end());
    for (const RunCheck& check : RunChecks(sinks)) {
        if (check.Applies && !check.Applies(place)) continue;
        const CheckResult r = check.Make(place);
        Add(plan, check.Name, r.Passes, r.Detail, r.Refusal);
    }
    list.Close();
    plan.PrintFiles = place.PrintFiles;
    plan.WouldTake = plan.PrintFiles < limit ? plan.PrintFiles : limit;

    if (settings.PreDelete) {
        plan.PdfDirFiles = FilesIn(plan.PdfDir);
        plan.UnknownDirFiles = FilesIn(plan.UnknownDir);
        const std::string manifest = ManifestName(state);
        const DWORD attributes = GetFileAttributesA(manifest.c_str());
        bool replaced = false;
        for (const RunSink* sink : sinks)
            replaced = replaced || sink->Replaces(manifest);
        if (!replaced && attributes != INVALID_FILE_ATTRIBUTES &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            plan.ManifestDeleted = manifest;
    }
    return plan;
}
