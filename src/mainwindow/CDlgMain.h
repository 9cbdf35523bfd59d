// The main window DlgMain: the input directory and the two output directories
// derived from it, the four run switches, the Start button, the progress bar
// with its counters and the status bar. It remembers the input directory in
// the settings file, opens the directory browser to choose it, and is the
// run engine's view while a run is under way.
#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "QuillmarkBuildInfo.h" // QuillmarkVersion, the caption's version label
#include "mainwindow/CDlgMainBar.h"
#include "engine/RunEngine.h"
#include "engine/RunView.h"
#include "ui_CDlgMain.h"

class QLabel;

class TDlgMain : public QWidget, public Ui::TDlgMain, public RunView {
    Q_OBJECT
  public:
    explicit TDlgMain(QWidget* owner = nullptr);
    ~TDlgMain() override;

    // Event handlers, named after their controls.
    void FormActivate();
    // A text the status bar shows at the first activation that finds the
    // working directory (what the program made on its first start).
    void SetStartNote(const std::string& note) { m_startNote = note; }
    void BtnSelectMDDir();
    void BtnStartClick();
    void CkLimitClick();
    void UpdateStartButton();

    RunEngine& Engine() { return m_engine; }
    bool Running() const { return m_running; }
    // True from a close asked for during a run until the window has closed.
    bool CloseRequested() const { return m_closeAfterRun; }

    // Where the browser button starts when the directory box is empty: the
    // first default directory that exists, else the root of drive C:.
    static std::string DefaultBrowseDirectory();

    // The run settings as the controls stand (the limit's number aside,
    // which the run asks for through ConvertLimit).
    RunSettings ReadSettings() const;

    // ---- RunView ----
    bool ConvertLimit(int32_t& limit) override;
    void SetProgressMax(int32_t max) override;
    void SetProgressPosition(int32_t pos) override;
    void SetKnownCount(int32_t count) override;
    void SetUnknownCount(int32_t count) override;
    void SetMaxFiles(int32_t count) override;
    void SetMaxLineLength(int32_t length) override;
    void SetStatusText(const std::string& text) override;
    void SetStartEnabled(bool enabled) override;
    void RunRefused(const std::string& message, bool operatorMustAct) override;
    int32_t CurrentCursor() override;
    void ShowBusyCursor() override;
    void RestoreCursor(int32_t cursor) override;
    void ProcessMessages() override;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Sets a label's text and widens it to fit, keeping its place and height.
    static void SetLabel(QLabel* label, const QString& text);
    // Widens a caption whose text does not fit its place, to the left when
    // keepRightEdge, else to the right.
    static void FitCaption(QWidget* caption, bool keepRightEdge);
    void ShowOutputDirectories();
    // Enables or disables what could change a run in progress.
    void EnableRunControls(bool enabled);
    void ShowError(const QString& text);
    // Painting during a run: see ProcessMessages.
    void BeginRunPainting();
    void ShowHeldCounts();
    void PaintHeld();
    void EndRunPainting();

    RunEngine m_engine;
    std::string m_startNote;
    bool m_running = false;
    bool m_closeAfterRun = false;
    // Activation bookkeeping: the first activation always runs FormActivate;
    // a later one only when the window comes back from another window of the
    // program that was not opened by one of its own handlers.
    bool m_activated = false;
    bool m_inHandler = false;
    bool m_reactivateOnReturn = false;

    // While a run goes, the window is painted at the display's pace rather
    // than after every file: a paint the toolkit asks for in between is held
    // (m_paintHeld) until m_paintClock says the next frame is due, or until
    // the status text changes. The counters' texts wait for that frame too.
    QElapsedTimer m_paintClock;
    int m_frameMs = 16;
    bool m_paintHeld = false;
    bool m_paintSoon = false;
    bool m_paintingNow = false;
    int32_t m_heldKnown = 0, m_heldUnknown = 0;
    bool m_knownHeld = false, m_unknownHeld = false;
};

// The program's main window while it exists.
extern TDlgMain* DlgMain;
