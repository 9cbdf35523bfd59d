// The main window DlgMain: the input directory and the two output directories
// derived from it, the four run switches, the Start button, the progress bar
// with its counters and the status bar. It remembers the input directory in
// the settings file, opens the directory browser to choose it, and is the
// run engine's view while a run is under way.
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "QuillmarkBuildInfo.h" // QuillmarkVersion, the caption's version label
#include "mainwindow/RunPainter.h"
#include "mainwindow/TProgressBar.h"
#include "engine/RunEngine.h"
#include "engine/RunView.h"
#include "ui_CDlgMain.h"

class QLabel;
class QScrollArea;

class TDlgMain : public QWidget, public Ui::TDlgMain, public RunView {
    Q_OBJECT
  public:
    explicit TDlgMain(QWidget* owner = nullptr);
    ~TDlgMain() override;

    // Event handlers, named after their controls.
    // Activation; with mayOpenBrowser false it does not open the browser
    // (the activation that follows the browser's close).
    void FormActivate(bool mayOpenBrowser = true);
    // A text the status bar shows at the first activation that finds the
    // working directory (what the program made on its first start).
    void SetStartNote(const std::string& note) { m_startNote = note; }
    // What the program's start found wrong with the report font; the status
    // bar says it at every activation, before any Start.
    void SetFontWarning(const std::string& warning) { m_fontWarning = warning; }
    void BtnSelectMDDir();
    void BtnStartClick();
    void CkLimitClick();
    void UpdateStartButton();

    // Sizes the window to the room its screen has, before it is shown.
    void setVisible(bool visible) override;

    RunEngine& Engine() { return m_engine; }
    bool Running() const { return m_running; }
    // True from a close asked for during a run until the window has closed.
    bool CloseRequested() const { return m_closeAfterRun; }

    // Where the browser button starts when the directory box is empty: the
    // first default directory that exists, else the root of drive C:.
    static std::string DefaultBrowseDirectory();

    // The run settings as the controls stand (the limit's number aside,
    // which the run asks for through LimitWanted).
    RunSettings ReadSettings() const;

    // ---- RunView ----
    void VolumeSized(int32_t expectedFiles) override;
    bool LimitWanted(int32_t& limit) override;
    void RunStarted(int32_t expectedFiles) override;
    void StatusChanged(const std::string& text) override;
    void Progress(int32_t processed, int32_t known, int32_t unknown) override;
    void RunRefused(const std::string& message, const std::string& advice,
                    bool operatorMustAct) override;
    void RunEnded(const RunResult& result, const RunState& state) override;
    void HandleInput() override;

    // The status bar's text.
    void SetStatusText(const std::string& text);
    // The counters of known and unknown reports (during a run: shown with
    // the next frame).
    virtual void SetKnownCount(int32_t count);
    virtual void SetUnknownCount(int32_t count);

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The window's size: the design's, or less on a screen too small for it
    // (the form then scrolls above the status bar).
    void FitToScreen();
    // The status bar's tooltip: its text whole, when the bar cuts it.
    void UpdateStatusTip();
    // Sets a label's text and widens it to fit, keeping its place and height.
    static void SetLabel(QLabel* label, const QString& text);
    // The same for a path: cut in the middle where it does not fit the
    // window, the whole path then in its tooltip.
    void SetPathLabel(QLabel* label, const QString& path);
    // Widens a caption whose text does not fit its place, to the left when
    // keepRightEdge, else to the right.
    static void FitCaption(QWidget* caption, bool keepRightEdge);
    void ShowOutputDirectories();
    // The input directory box: set from a path's bytes, read back as them
    // (see InputDir).
    void SetInputDir(const std::string& dir);
    std::string InputDir() const;
    // Enables or disables what could change a run in progress.
    void EnableRunControls(bool enabled);
    void ShowError(const QString& text);
    // Shows the counters held back for the next frame.
    void ShowHeldCounts();

    // The controls above the status bar, on a form of the design's size in
    // an area that scrolls it when the window is smaller than the design.
    QWidget* m_form = nullptr;
    QScrollArea* m_scroll = nullptr;
    QSize m_designSize;

    RunEngine m_engine;
    std::string m_startNote;
    std::string m_fontWarning;
    std::string m_inputDir;  // the bytes of the directory last put in the box
    QString m_inputDirShown; // and the text the box showed for them
    bool m_running = false;
    bool m_closeAfterRun = false;
    // Activation bookkeeping: the first activation always runs FormActivate;
    // a later one only when the window comes back from another window of the
    // program that was not opened by one of its own handlers.
    bool m_activated = false;
    bool m_inHandler = false;
    bool m_inActivation = false;
    bool m_reactivateOnReturn = false;

    // While a run goes, the window is painted at the display's pace; the
    // counters' texts wait for its next frame.
    TRunPainter m_painter;
    int32_t m_heldKnown = 0, m_heldUnknown = 0;
    bool m_knownHeld = false, m_unknownHeld = false;
    // The screen cursor from before the run, put back when it ends.
    Qt::CursorShape m_cursorBeforeRun = Qt::ArrowCursor;
};
