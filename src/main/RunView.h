// RunView: what the run engine needs from a front end. The main window and the
// batch command each implement it, so both drive the same engine: the engine
// reads the input directory and the four switches through it when a run
// starts, and reports progress, counters and status texts back through it.
#pragma once
#include <cstdint>
#include <string>

class RunView {
  public:
    virtual ~RunView() = default;

    // ---- Read when Start is pressed ----
    virtual std::string MdDirText() = 0;   // the text of EdMDDir
    virtual bool LimitChecked() = 0;       // CkLimit
    virtual bool MdfSaveChecked() = 0;     // CkMdfSave
    virtual bool CreateCsvChecked() = 0;   // CkCreateCSV
    virtual bool PreDeleteChecked() = 0;   // CkPreDelete
    // The number in EdLimit. False when the text is not an integer; the view
    // has then already shown the toolkit's conversion error to the operator.
    virtual bool ConvertLimit(int32_t& limit) = 0;

    // ---- Reports ----
    virtual void SetProgressMax(int32_t max) = 0;        // Pb maximum
    virtual void SetProgressPosition(int32_t pos) = 0;   // Pb position
    virtual void SetKnownCount(int32_t count) = 0;       // LabFilteredCnt
    virtual void SetUnknownCount(int32_t count) = 0;     // LabUnknownCnt
    virtual void SetMaxFiles(int32_t count) = 0;         // LabMaxFiles
    virtual void SetMaxLineLength(int32_t length) = 0;   // LabMaxLineLength
    virtual void SetStatusText(const std::string& text) = 0; // Sb
    virtual void SetStartEnabled(bool enabled) = 0;      // BtnStart

    // The screen cursor, as a value only the view interprets: the engine
    // remembers what CurrentCursor gave and hands it back to RestoreCursor.
    virtual int32_t CurrentCursor() = 0;
    virtual void ShowBusyCursor() = 0;
    virtual void RestoreCursor(int32_t cursor) = 0;

    // Lets pending window messages through (the command redraws its bar). A
    // view that wants the run to end early calls RunEngine::RequestStop from
    // here (or from any handler run meanwhile).
    virtual void ProcessMessages() = 0;
};
