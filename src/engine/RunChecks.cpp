// The run's own checks before a run (see RunChecks.h): that no other run
// holds its working directory or its volume, that no other account controls
// a directory the run writes in (the working directory, the output
// directories and their parent), that the input directory can be listed and
// holds print files, that the report font can be loaded, and that the PDF
// directory (or its parent, when it is missing) and the unknown directory
// take new files. The run's sinks (the CSV index, the command's report and
// manifest) add their own. Only when every check that looks has passed does
// the run make the PDF directory, then the sinks' files.
// A run that cannot have one of them is refused: it says why (run log,
// status text, and a message box where the operator must act) and leaves
// everything on disk as it was.
#include "engine/RunChecks.h"

#include "engine/RunEngine.h"
#include "engine/RunSink.h"

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/ListedFile.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "engine/ReportFont.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsLock.h"
#include "os/OsShown.h"
#include "os/OsStaged.h"
#include "pdf/FileChecks.h"
#include "pdf/PdfWriter.h"

namespace {

std::string WithOsText(const std::string& path, int32_t code) {
    return path + " (" + OsErrorText(code) + ")";
}

// A directory the run would act in that is a link (a junction, a symbolic
// link): it is refused, since acting in it would act on what it points to.
bool IsLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

const int32_t kLinkCode = OsMapSystemError(ERROR_STOPPED_ON_SYMLINK);

CheckResult Pass(const std::string& detail) {
    CheckResult r;
    r.Detail = detail;
    return r;
}

CheckResult Refused(const std::string& logLine, const std::string& detail,
                    const std::string& status, bool operatorMustAct = false,
                    RunOutcome refusal = RUN_REFUSED) {
    CheckResult r;
    r.Passes = false;
    r.Refusal = refusal;
    r.Detail = detail;
    r.LogLine = logLine;
    r.Status = status;
    r.OperatorMustAct = operatorMustAct;
    return r;
}

// What a refusal adds when the lock file it could not take is one that no
// run holds: whose it was, and how to clear it.
std::string StaleText(const std::string& path) {
    std::string leftBy;
    if (!COsLock::IsStale(path.c_str(), &leftBy)) return std::string();
    // Whatever the file holds was written by whoever made it.
    leftBy = OsShownText(leftBy);
    return " -- the lock file is stale: no run holds it (it was left by " +
           (leftBy.empty() ? std::string("an unknown run") : leftBy) +
           "); when no run is under way, delete it to clear it";
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A lock: taken by a run; by a dry run tried and let go, or, when there is
// no lock file yet, the right to make one in its directory.
CheckResult Lock(CheckPlace& place, COsLock* lock, const std::string& path, const char* what,
                 const char* lockedLog, const std::string& lockedStatus) {
    std::string heldBy;
    int32_t code = 0;
    if (place.Dry) {
        code = COsLock::Probe(path.c_str(), &heldBy);
        if (code == 0 && !Os.FileExists(path.c_str())) code = OsDirMayWrite(DirOf(path).c_str());
        // A lock file of another account's that no run holds: the run would
        // not take it (see COsLock::Acquire).
        else if (code == 0 && !OsFileIsOwn(path.c_str()))
            code = OS_ACCESS_DENIED;
    } else {
        code = lock->Acquire(path.c_str(), place.Holder, &heldBy);
    }
    // What the holder wrote: another account's run may hold the lock, or
    // anyone who could make the file may have written it.
    heldBy = OsShownText(heldBy);
    if (code == OS_LOCK_VIOLATION)
        return Refused(lockedLog, "lock: " + path + ", held by " + heldBy,
                       lockedStatus + " (" + heldBy + ") ... try again later!", false, RUN_LOCKED);
    if (code != 0) {
        const std::string why = WithOsText(path, code) + StaleText(path);
        return Refused(std::string("Error, cannot lock the ") + what + "?", "lock: " + why,
                       std::string("Cannot lock the ") + what + ": " + why);
    }
    return Pass("lock: " + path + ", free");
}

// Without a working directory there is no log to share; a log that cannot be
// written is still the one another run would write.
bool HasLog(const CheckPlace& place) {
    return !place.LogPath.empty();
}

CheckResult WorkLock(CheckPlace& place) {
    return Lock(place, place.WorkLock, WorkLockPath(place.LogPath.c_str()), "working directory",
                "Error, another run is using the working directory?", "Another run is under way");
}

CheckResult VolumeLock(CheckPlace& place) {
    return Lock(place, place.VolumeLock, VolumeLockPath(place.State->MdDir), "volume",
                "Error, another run is converting this volume?",
                "Another run is converting this volume");
}

CheckResult Listing(CheckPlace& place) {
    const std::string& mdDir = place.State->MdDir;
    const int32_t code = IsLink(mdDir) ? kLinkCode : place.List->Open(mdDir.c_str(), "*");
    place.Listed = code == 0;
    if (code != 0)
        return Refused("Error, cannot list input directory?", "dir: " + WithOsText(mdDir, code),
                       "Cannot read the input directory: " + WithOsText(mdDir, code), true);
    return Pass("dir: " + mdDir + ", listed");
}

// A directory without print files (the archive's parent given by mistake)
// would only leave empty output directories behind.
CheckResult PrintFiles(CheckPlace& place) {
    if (!place.Listed) return Pass("not counted: no listing");
    const std::string& mdDir = place.State->MdDir;
    // A real run needs only one to go on; the dry run counts them all.
    place.PrintFiles = CountPrintFiles(mdDir.c_str(), place.Dry ? INT32_MAX : 1);
    if (place.PrintFiles == 0)
        return Refused("Error, no *.md files in input directory?",
                       "dir: " + mdDir + " (no print files)",
                       "No print files (*.md) in the input directory ... nothing to convert!");
    return Pass("dir: " + mdDir + ", " + std::to_string(place.PrintFiles) + " print files" +
                (place.Dry ? "" : " at least"));
}

// Archival pages need their colour profile, loaded by the front end; every
// page of the run is of one kind, dated with the run's start.
bool WantsPdfA(const CheckPlace& place) {
    return place.Settings->PdfA;
}

CheckResult ColourProfile(CheckPlace& place) {
    const bool ready = place.Dry
                           ? !PdfColourProfileFile().empty()
                           : SetPdfArchival(true, place.Settings->ArchivalTime != 0
                                                      ? place.Settings->ArchivalTime
                                                      : static_cast<int64_t>(std::time(nullptr)));
    if (!ready)
        return Refused("Error, no colour profile for PDF/A?",
                       "PDF/A needs an ICC colour profile (sRGB.icc)",
                       "PDF/A was asked for, but no colour profile (sRGB.icc) was found ... no "
                       "PDF/A can be written!",
                       true);
    return Pass("profile: " + PdfColourProfileFile() + ", loaded");
}

// A path as the operator can find it: a relative one with the current
// directory in front.
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.string();
}

// What is wrong with a report font file the PDF writer refused, as the
// operator can check it: its whole path and, in words, what is wrong.
std::string FontFileWords(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    std::string what;
    if (!std::filesystem::exists(status))
        what = "is missing";
    else if (!std::filesystem::is_regular_file(status))
        what = "is not a file";
    else if (!std::ifstream(path, std::ios::binary))
        what = "cannot be read (no permission to read it)";
    else
        what = "is not a TrueType font the PDF writer can use";
    return "the report font file " + path + " " + what;
}

CheckResult ReportFont(CheckPlace& place) {
    // Loaded as the run loads it, into memory only; a run keeps it for its
    // pages, a dry run lets it go.
    const std::string_view line[] = {"QUILLMARK"};
    PdfPage probe;
    BuildPdfPage(line, 9, 0, probe);
    if (place.Dry) WritePdfRelease();
    if (probe.Result != PdfResult::OK) {
        // Said with the whole path, and with what the operator can do; for a
        // file that is there but damaged, what is wrong with it.
        std::error_code ec;
        const std::string fault = std::filesystem::exists(PdfFontFile(), ec)
                                      ? TrueTypeFileFault(PdfFontFile())
                                      : std::string();
        CheckResult r =
            Refused("Error, cannot load the report font?",
                    std::string("font: ") + PdfFontFile() + " (" +
                        (fault.empty() ? PdfLastErrorLine() : fault) + ")",
                    "Report font not found or unusable: " + AbsolutePath(PdfFontFile()) +
                        " ... no PDF can be written!",
                    true);
        r.LogMore = FontFileWords(AbsolutePath(PdfFontFile()));
        r.Advice = std::string("Put the font file ") + kReportFontName +
                   " there, install Quillmark again (the font comes with it), or name the "
                   "font file in the environment variable " +
                   kReportFontVariable + " and start the program again.";
        return r;
    }
    return Pass(std::string("font: ") + PdfFontFile() + ", loads");
}

// Whether new files can be made in `dir`: by making one, or (dry) by the
// host's permission check.
int32_t Writable(const CheckPlace& place, const std::string& dir) {
    return place.Dry ? OsDirMayWrite(dir.c_str()) : OsDirWritable(dir.c_str());
}

// A directory the run writes in that another account could change under it
// (see OsDirOthersControl): `what` names it in the refusal ("the working
// directory"). Passes with an empty detail when nobody else controls it.
CheckResult NotOthers(const std::string& dir, bool mustOwn, const std::string& what) {
    const std::string why = OsDirOthersControl(dir.c_str(), mustOwn);
    if (why.empty()) return Pass(std::string());
    std::string status = what + " is not this account's alone: " + dir + " (" + why + ")";
    status[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(status[0])));
    // The operator has to put it right (the window says so in a message box).
    CheckResult r =
        Refused("Error, another account controls " + what + "?", "dir: " + dir + " (" + why + ")",
                status + " ... nothing written!", true);
    r.Advice = mustOwn ? "Remove or rename " + dir +
                             " (the run makes its own), or have its owner give it to this account."
                       : "Take the right to write in " + dir +
                             " from the other accounts, or set its sticky bit (chmod o-w or "
                             "chmod +t), or convert elsewhere.";
    return r;
}

// The check of a directory the run makes files in, whoever owns it.
CheckResult NotOpenToAll(const std::string& dir, const std::string& what) {
    const CheckResult r = NotOthers(dir, false, what);
    return r.Passes
               ? Pass("dir: " + dir + ", no other account can replace what the run makes there")
               : r;
}

CheckResult WorkDirectory(CheckPlace& place) {
    return NotOpenToAll(DirOf(place.LogPath), "the working directory");
}

// Where the volume's lock, its two output directories and its CSV index are
// made: another account that could rename or replace them there would
// receive every output.
CheckResult OutputParent(CheckPlace& place) {
    return NotOpenToAll(::CsvDirectory(*place.State), "the output directories' parent");
}

CheckResult PdfDirectoryRefused(const std::string& pdfDir, int32_t code, bool making) {
    const std::string why = WithOsText(pdfDir, code);
    if (making)
        return Refused("Error, cannot make PDF directory?", "dir: " + why,
                       "Cannot make the PDF directory: " + why);
    return Refused("Error, cannot write in PDF directory?", "dir: " + why,
                   "Cannot write in the PDF directory: " + why);
}

// Its files are written through it and deleted by pre-delete: it must be
// this account's (whoever else owns it could swap a PDF after the run has
// vouched for it), and take new files.
CheckResult PdfDirectoryUsable(const CheckPlace& place, const std::string& pdfDir) {
    const CheckResult others = NotOthers(pdfDir, true, "the PDF directory");
    if (!others.Passes) return others;
    const int32_t code = Writable(place, pdfDir);
    if (code != 0) return PdfDirectoryRefused(pdfDir, code, false);
    return Pass("dir: " + pdfDir + ", writable");
}

// The run makes the directory when it is missing, but only once every check
// has passed (MakeRunOutputs), so that a refused run leaves nothing behind;
// until then both runs ask whether its parent would take it.
CheckResult PdfDirectory(CheckPlace& place) {
    const std::string& pdfDir = place.State->PdfDir;
    if (IsLink(pdfDir)) return PdfDirectoryRefused(pdfDir, kLinkCode, false);
    if (!Os.DirExists(pdfDir.c_str())) {
        const int32_t code = Os.FileExists(pdfDir.c_str()) ? OS_FILE_EXISTS
                             : place.Dry                   ? OsDirMayWrite(DirOf(pdfDir).c_str())
                                                           : OsDirWritable(DirOf(pdfDir).c_str());
        if (code != 0) return PdfDirectoryRefused(pdfDir, code, true);
        place.PdfDirMissing = true;
        return Pass("dir: " + pdfDir + ", can be made");
    }
    return PdfDirectoryUsable(place, pdfDir);
}

// Made by the run at its first unknown report, beside the PDF directory
// (whose parent has just been checked); when it is there already, it must
// be a directory the run can write in, or pre-delete could not empty it and
// every unknown report would fail.
CheckResult UnknownDirectory(CheckPlace& place) {
    const std::string& dir = place.State->UnknownDir;
    if (IsLink(dir))
        return Refused("Error, cannot write in unknown directory?",
                       "dir: " + WithOsText(dir, kLinkCode),
                       "Cannot write in the unknown directory: " + WithOsText(dir, kLinkCode));
    if (!Os.DirExists(dir.c_str())) {
        if (Os.FileExists(dir.c_str()) ||
            GetFileAttributesA(dir.c_str()) != INVALID_FILE_ATTRIBUTES)
            return Refused("Error, cannot make unknown directory?",
                           "dir: " + WithOsText(dir, OS_FILE_EXISTS),
                           "Cannot make the unknown directory: " + WithOsText(dir, OS_FILE_EXISTS));
        return Pass("dir: " + dir + ", made when needed");
    }
    const CheckResult others = NotOthers(dir, true, "the unknown directory");
    if (!others.Passes) return others;
    const int32_t code = Writable(place, dir);
    if (code != 0)
        return Refused("Error, cannot write in unknown directory?", "dir: " + WithOsText(dir, code),
                       "Cannot write in the unknown directory: " + WithOsText(dir, code));
    return Pass("dir: " + dir + ", writable");
}

} // namespace

std::vector<RunCheck> RunChecks(const std::vector<RunSink*>& sinks) {
    std::vector<RunCheck> checks = {
        {"working directory", WorkDirectory, HasLog},
        {"working directory lock", WorkLock, HasLog},
        {"output directories' parent", OutputParent, nullptr},
        {"volume lock", VolumeLock, nullptr},
        {"input listing", Listing, nullptr},
        {"print files", PrintFiles, nullptr},
        {"colour profile", ColourProfile, WantsPdfA},
        {"report font", ReportFont, nullptr},
    };
    std::vector<RunCheck> making;
    for (RunSink* sink : sinks)
        sink->AddChecks(checks, making);
    checks.push_back({"PDF directory", PdfDirectory, nullptr});
    checks.push_back({"unknown directory", UnknownDirectory, nullptr});
    for (RunCheck& check : making) {
        check.Makes = true;
        checks.push_back(std::move(check));
    }
    return checks;
}

CheckResult MakeRunOutputs(CheckPlace& place, bool& made) {
    made = false;
    const std::string& pdfDir = place.State->PdfDir;
    if (place.PdfDirMissing) {
        int32_t code = Os.MakeDir(pdfDir.c_str());
        made = code == 0;
        if (code != 0 && Os.DirExists(pdfDir.c_str()) && !IsLink(pdfDir)) code = 0;
        if (code != 0) return PdfDirectoryRefused(pdfDir, code, true);
        // Made just now it is this account's, unless another made it first.
        const CheckResult usable = PdfDirectoryUsable(place, pdfDir);
        if (!usable.Passes) {
            RemoveRunOutputs(place, made);
            made = false;
            return usable;
        }
    }
    return Pass("outputs made");
}

void RemoveRunOutputs(CheckPlace& place, bool made) {
    if (made) RemoveDirectoryA(place.State->PdfDir.c_str()); // still empty
}

CheckResult CheckPasses(const std::string& detail) {
    return Pass(detail);
}

CheckResult CheckRefuses(const std::string& logLine, const std::string& detail,
                         const std::string& status, bool operatorMustAct, RunOutcome refusal) {
    return Refused(logLine, detail, status, operatorMustAct, refusal);
}

std::string CheckWithOsText(const std::string& path, int32_t code) {
    return WithOsText(path, code);
}

int32_t CheckWritable(const CheckPlace& place, const std::string& dir) {
    return Writable(place, dir);
}

CheckResult CheckNotOpenToAll(const std::string& dir, const std::string& what) {
    return NotOpenToAll(dir, what);
}

// The lock file of the working directory: the run log's name with ".lock".
std::string WorkLockPath(const char* logPath) {
    std::string path = logPath;
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('\\');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    return path + ".lock";
}

// One lock for the volume's two output directories, beside them.
std::string VolumeLockPath(const std::string& mdDir) {
    return mdDir + "_Quillmark.lock";
}

// Who holds a lock, as a refused run tells it.
std::string RunEngine::HolderText() const {
    char since[OS_DATE_TEXT_SIZE];
    OsDateText(Os.Seconds(), since);
    return "process " + std::to_string(GetCurrentProcessId()) + ", since " + since +
           ", converting " + m_state.MdDir;
}

bool RunEngine::Refuse(RunOutcome outcome, const std::string& logLine, const std::string& detail,
                       const std::string& status, bool operatorMustAct) {
    Log.Write("%s", logLine.c_str());
    Log.Write(" ... %s", detail.c_str());
    Log.Write("Run %s refused, nothing changed.", m_runId.c_str());
    m_outcome = outcome;
    m_refusal = status;
    m_refusalNeedsOperator = operatorMustAct;
    m_view.StatusChanged(status);
    return false;
}

bool RunEngine::MakeChecks(CFileList& list) {
    CheckPlace place;
    place.Settings = &Settings;
    place.State = &m_state;
    place.LogPath = Log.WantedPath();
    place.Holder = HolderText();
    place.List = &list;
    place.WorkLock = &m_workLock;
    place.VolumeLock = &m_volumeLock;
    // Plain pages unless this run asks for archival ones (its check turns them on).
    SetPdfArchival(false, 0);
    // Nothing of the outputs is made before every check that only looks has
    // passed: then the PDF directory, then the sinks' files (the making
    // checks come last in the list).
    bool outputsMade = false, made = false;
    for (const RunCheck& check : RunChecks(m_sinks)) {
        if (check.Makes && !outputsMade) {
            const CheckResult r = MakeRunOutputs(place, made);
            if (!r.Passes) return RefuseFor("PDF directory", r);
            outputsMade = true;
        }
        if (check.Applies && !check.Applies(place)) continue;
        const CheckResult r = check.Make(place);
        if (!r.Passes) {
            RemoveRunOutputs(place, made);
            return RefuseFor(check.Name.c_str(), r);
        }
    }
    if (!outputsMade) {
        const CheckResult r = MakeRunOutputs(place, made);
        if (!r.Passes) return RefuseFor("PDF directory", r);
    }
    return true;
}

bool RunEngine::RefuseFor(const char* checkName, const CheckResult& r) {
    m_refusalAdvice = r.Advice;
    m_refusedCheck = checkName;
    const bool goes = Refuse(r.Refusal, r.LogLine, r.Detail, r.Status, r.OperatorMustAct);
    if (!r.LogMore.empty()) Log.Write(" ... %s", r.LogMore.c_str());
    return goes;
}

void RunEngine::ReleaseLocks() {
    m_volumeLock.Release();
    m_workLock.Release();
}
