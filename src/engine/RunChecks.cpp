// What a run establishes before it creates, empties or deletes anything:
// that no other run holds its working directory or its volume, that the
// input directory can be listed, that the report font can be loaded, that
// the PDF directory and the CSV index's directory take new files, and that
// the CSV index can be created. A run that cannot have one of them is
// refused: it says why (run log, status text, and a message box where the
// operator must act) and leaves everything on disk as it was.
#include <ctime>
#include <string>

#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "engine/RunPlan.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsStaged.h"
#include "pdf/PdfWriter.h"

namespace {

std::string WithOsText(const std::string& path, int32_t code) {
    return path + " (" + OsErrorText(code) + ")";
}

// Who holds a lock, as the refused run tells it.
std::string HolderText(const std::string& mdDir) {
    char since[OS_DATE_TEXT_SIZE];
    OsDateText(Os.Seconds(), since);
    return "process " + std::to_string(GetCurrentProcessId()) + ", since " + since +
           ", converting " + mdDir;
}

} // namespace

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

bool RunEngine::Refuse(Outcome outcome, const std::string& logLine, const std::string& detail,
                       const std::string& status, bool operatorMustAct) {
    Log.Write("%s", logLine.c_str());
    Log.Write(" ... %s", detail.c_str());
    m_outcome = outcome;
    m_refusal = status;
    m_view.SetStatusText(status);
    m_view.RunRefused(status, operatorMustAct);
    return false;
}

bool RunEngine::TakeLocks() {
    const std::string holder = HolderText(m_state.MdDir);
    std::string heldBy;
    // Without a working directory there is no log to share; a log that
    // cannot be written is still the one another run would write.
    if (Log.WantedPath()[0] != '\0') {
        const std::string path = WorkLockPath(Log.WantedPath());
        const int32_t code = m_workLock.Acquire(path.c_str(), holder, &heldBy);
        if (code == OS_LOCK_VIOLATION)
            return Refuse(RUN_LOCKED, "Error, another run is using the working directory?",
                          "lock: " + path + ", held by " + heldBy,
                          "Another run is under way (" + heldBy + ") ... try again later!", false);
        if (code != 0)
            return Refuse(RUN_REFUSED, "Error, cannot lock the working directory?",
                          "lock: " + WithOsText(path, code),
                          "Cannot lock the working directory: " + WithOsText(path, code), false);
    }
    const std::string path = VolumeLockPath(m_state.MdDir);
    const int32_t code = m_volumeLock.Acquire(path.c_str(), holder, &heldBy);
    if (code == OS_LOCK_VIOLATION)
        return Refuse(RUN_LOCKED, "Error, another run is converting this volume?",
                      "lock: " + path + ", held by " + heldBy,
                      "Another run is converting this volume (" + heldBy + ") ... try again later!",
                      false);
    if (code != 0)
        return Refuse(RUN_REFUSED, "Error, cannot lock the volume?",
                      "lock: " + WithOsText(path, code),
                      "Cannot lock the volume: " + WithOsText(path, code), false);
    return true;
}

void RunEngine::ReleaseLocks() {
    m_volumeLock.Release();
    m_workLock.Release();
}

bool RunEngine::CheckSurroundings(CFileList& list) {
    const std::string& mdDir = m_state.MdDir;
    int32_t code = list.Open(mdDir.c_str(), "*");
    if (code != 0)
        return Refuse(RUN_REFUSED, "Error, cannot list input directory?",
                      "dir: " + WithOsText(mdDir, code),
                      "Cannot read the input directory: " + WithOsText(mdDir, code), true);

    // Archival pages need their colour profile; every page of the run is of
    // one kind, dated with the run's start.
    if (!SetPdfArchival(Settings.PdfA, static_cast<int64_t>(std::time(nullptr))))
        return Refuse(
            RUN_REFUSED, "Error, no colour profile for PDF/A?",
            "PDF/A needs an ICC colour profile (sRGB.icc)",
            "PDF/A was asked for, but no colour profile (sRGB.icc) was found ... no PDF/A "
            "can be written!",
            true);

    // The font is loaded once here; the run's pages keep it.
    PdfPage probe;
    MdfBuffer.Reset();
    MdfBuffer.AppendLine("QUILLMARK");
    BuildPdfPage(MdfBuffer, 9, 0, probe);
    MdfBuffer.Reset();
    if (probe.result != PDF_OK)
        return Refuse(RUN_REFUSED, "Error, cannot load the report font?",
                      std::string("font: ") + PdfFontFile() + " (" + PdfLastErrorLine() + ")",
                      std::string("Report font not found or unusable: ") + PdfFontFile() +
                          " ... no PDF can be written!",
                      true);

    const std::string& pdfDir = m_state.PdfDir;
    code = Os.MakeDir(pdfDir.c_str());
    if (code != 0 && !Os.DirExists(pdfDir.c_str()))
        return Refuse(RUN_REFUSED, "Error, cannot make PDF directory?",
                      "dir: " + WithOsText(pdfDir, code),
                      "Cannot make the PDF directory: " + WithOsText(pdfDir, code), false);
    code = OsDirWritable(pdfDir.c_str());
    if (code != 0)
        return Refuse(RUN_REFUSED, "Error, cannot write in PDF directory?",
                      "dir: " + WithOsText(pdfDir, code),
                      "Cannot write in the PDF directory: " + WithOsText(pdfDir, code), false);

    if (!Settings.CreateCsv) return true;
    const std::string csvDir = CsvDirectory(m_state);
    code = OsDirWritable(csvDir.c_str());
    if (code != 0)
        return Refuse(RUN_REFUSED, "Error, cannot write the CSV index's directory?",
                      "dir: " + WithOsText(csvDir, code),
                      "Cannot write the CSV index in " + WithOsText(csvDir, code), false);
    // The CSV index replaces any earlier one of the volume, once nothing
    // else can stop the run, and only when the run ends: until then it is
    // written under its temporary name.
    const std::string csv = CsvIndexName(m_state);
    code = CsvIndex.Open(OsPartialPath(csv).c_str(), "-+w");
    if (code != 0)
        return Refuse(RUN_REFUSED, "Error, cannot create CSV index?",
                      "path: " + WithOsText(csv, code),
                      "Cannot create the CSV index: " + WithOsText(csv, code), false);
    return true;
}
