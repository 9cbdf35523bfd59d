// RunView: what a run reports to its front end. The main window and the batch
// command each implement what they show; everything else does nothing, so a
// view that shows only a status text writes only SetStatusText.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One print file as the run filed it, for a view that keeps a record of
// every file (the batch command's --report).
struct FiledReport {
    enum Outcome { KNOWN, UNKNOWN, FAILED };
    std::string InputPath; // drive path, as listed
    bool PathCut = false;  // InputPath is only the beginning of a path too long for the listing
    Outcome Result = FAILED;
    int32_t Code = 0; // 0, or the Os code of the failure
    // Drive paths of the files this file left behind: a known report's PDF
    // and .mdf, an unknown one's copies (.md, .mdf) and PDF. A failed file
    // may have left some (an unknown .md copy whose .mdf failed).
    std::vector<std::string> Outputs;
    // What the run read of the print file (the whole file, as loaded) and
    // wrote to each of Outputs (same order), so that a digest describes
    // exactly what was converted and filed. Valid only while FileFiled runs;
    // InputBytes is empty when the file was never read.
    std::string_view InputBytes;
    std::vector<std::string_view> OutputBytes;
};

class RunView {
  public:
    virtual ~RunView() = default;

    // The run's limit, asked for only once the input directory and the
    // volume have been checked. The window converts the text of its limit
    // box here; false when that is no integer (the view has then shown the
    // conversion error, and the run ends without converting anything).
    // `limit` comes in holding the settings' LimitValue.
    virtual bool ConvertLimit(int32_t& limit) { return true; }

    virtual void SetProgressMax(int32_t max) {}            // Pb maximum
    virtual void SetProgressPosition(int32_t pos) {}       // Pb position
    virtual void SetKnownCount(int32_t count) {}           // LabFilteredCnt
    virtual void SetUnknownCount(int32_t count) {}         // LabUnknownCnt
    virtual void SetMaxFiles(int32_t count) {}             // LabMaxFiles
    virtual void SetMaxLineLength(int32_t length) {}       // LabMaxLineLength
    virtual void SetStatusText(const std::string& text) {} // Sb
    virtual void SetStartEnabled(bool enabled) {}          // BtnStart

    // The run was refused before it touched anything; `message` says why
    // (the status text has been set already). With operatorMustAct the
    // operator has to put something right first (the report font, the input
    // directory's rights): the window shows a message box.
    virtual void RunRefused(const std::string& message, bool operatorMustAct) {}

    // The screen cursor, as a value only the view interprets: the engine
    // remembers what CurrentCursor gave and hands it back to RestoreCursor.
    virtual int32_t CurrentCursor() { return 0; }
    virtual void ShowBusyCursor() {}
    virtual void RestoreCursor(int32_t cursor) {}

    // A print file has been filed (or has failed), on the run's own thread,
    // in listing order, whatever the number of jobs.
    virtual void FileFiled(const FiledReport& report) {}

    // Lets pending window messages through (the command redraws its bar). A
    // view that wants the run to end early calls RunEngine::RequestStop from
    // here (or from any handler run meanwhile).
    virtual void ProcessMessages() {}
};
