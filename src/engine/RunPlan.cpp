// The dry run's plan: RunBatch's checks in RunBatch's order, each made by
// looking only. Locks are probed (opened, tried and let go, never made), the
// directories' rights come from the host's permission check instead of a
// probe file, and the font is loaded into memory as the run loads it. Where
// the run would stop at its first refusal, the plan goes on and names every
// check that would refuse; Start is the first.
#include "engine/RunPlan.h"

#include "engine/ListedFile.h"
#include "engine/OutputNaming.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsLock.h"
#include "os/StreamMemory.h"
#include "pdf/PdfWriter.h"

namespace {

std::string WithOsText(const std::string& path, int32_t code) {
    return path + " (" + OsErrorText(code) + ")";
}

// Files directly in dir (what pre-delete removes); 0 when it is not there.
int32_t FilesIn(const std::string& dir) {
    int32_t count = 0;
    CFileList list;
    if (list.Open(dir.c_str(), "*") != 0) return 0;
    while (list.Next() == 0)
        if (list.IsFile() && !list.PathCut()) ++count;
    list.Close();
    return count;
}

void Add(RunPlan& plan, const std::string& name, bool passes, const std::string& detail,
         RunEngine::Outcome refusal) {
    plan.Checks.push_back({name, passes, detail});
    if (!passes && plan.Start == RunEngine::RUN_COMPLETED) plan.Start = refusal;
}

void CheckLock(RunPlan& plan, const std::string& name, const std::string& path) {
    std::string heldBy;
    const int32_t code = COsLock::Probe(path.c_str(), &heldBy);
    if (code == OS_LOCK_VIOLATION)
        Add(plan, name, false, path + ", held by " + heldBy, RunEngine::RUN_LOCKED);
    else if (code != 0)
        Add(plan, name, false, WithOsText(path, code), RunEngine::RUN_REFUSED);
    else
        Add(plan, name, true, path + ", free", RunEngine::RUN_COMPLETED);
}

void CheckWritable(RunPlan& plan, const std::string& name, const std::string& dir) {
    const int32_t code = OsDirMayWrite(dir.c_str());
    Add(plan, name, code == 0, code == 0 ? dir + ", writable" : WithOsText(dir, code),
        RunEngine::RUN_REFUSED);
}

} // namespace

RunPlan PlanRun(const RunSettings& settings, const std::string& logPath) {
    RunPlan plan;
    RunState state;
    state.MdDir = settings.MdDir;
    plan.MdDir = state.MdDir;
    plan.PdfDir = state.PdfDir = state.MdDir + "_PDF";
    plan.UnknownDir = state.UnknownDir = state.MdDir + "_PDFUnknown";
    plan.LogPath = logPath;
    if (settings.CreateCsv) plan.CsvIndex = CsvIndexName(state);
    plan.Volume = VolumeNumber(state);

    if (!Os.DirExists(plan.MdDir.c_str())) {
        Add(plan, "input directory", false, plan.MdDir + " (not found)",
            RunEngine::RUN_INPUT_DIR_MISSING);
        return plan;
    }
    plan.ExpectedFiles = ExpectedFilesOf(plan.Volume);
    if (plan.ExpectedFiles < 1) {
        Add(plan, "expected files", false,
            "no files are expected for volume " + std::to_string(plan.Volume),
            RunEngine::RUN_NO_EXPECTED_FILES);
        return plan;
    }
    int32_t limit = INT32_MAX;
    if (settings.Limit && settings.LimitValue < plan.ExpectedFiles) {
        limit = settings.LimitValue < 1 ? 1 : settings.LimitValue; // checked after each file
        plan.ExpectedFiles = settings.LimitValue;
    }

    if (!logPath.empty()) CheckLock(plan, "working directory lock", WorkLockPath(logPath.c_str()));
    CheckLock(plan, "volume lock", VolumeLockPath(plan.MdDir));

    CFileList list;
    const int32_t listed = list.Open(plan.MdDir.c_str(), "*");
    if (listed == 0) {
        while (list.Next() == 0) {
            if (list.IsDirectory()) continue;
            if (IsMdFile(list.PathCut() ? list.Name() : list.FullPath())) ++plan.PrintFiles;
        }
        list.Close();
    }
    Add(plan, "input listing", listed == 0,
        listed == 0 ? plan.MdDir + ", " + std::to_string(plan.PrintFiles) + " print files"
                    : WithOsText(plan.MdDir, listed),
        RunEngine::RUN_REFUSED);
    plan.WouldTake = plan.PrintFiles < limit ? plan.PrintFiles : limit;

    // The font is loaded as the run loads it, into memory only.
    CStreamMemory text;
    PdfPage probe;
    text.Allocate(4096);
    text.SetTerminator("\n");
    text.AppendLine("QUILLMARK");
    BuildPdfPage(text, 9, 0, probe);
    WritePdfRelease();
    Add(plan, "report font", probe.result == PDF_OK,
        std::string(PdfFontFile()) + (probe.result == PDF_OK
                                          ? std::string(", loads")
                                          : std::string(" (") + PdfLastErrorLine() + ")"),
        RunEngine::RUN_REFUSED);

    // The run makes the PDF directory when it is missing: then its parent
    // must take it.
    if (Os.DirExists(plan.PdfDir.c_str())) {
        CheckWritable(plan, "PDF directory", plan.PdfDir);
    } else {
        const std::string parent = CsvDirectory(state);
        CheckWritable(plan, "PDF directory's parent", parent.empty() ? std::string(".") : parent);
    }
    if (settings.CreateCsv) CheckWritable(plan, "CSV index directory", CsvDirectory(state));

    if (settings.PreDelete) {
        plan.PdfDirFiles = FilesIn(plan.PdfDir);
        plan.UnknownDirFiles = FilesIn(plan.UnknownDir);
    }
    return plan;
}
