// The main window. Its handlers follow the operator's day: activation resets
// the run switches and restores the remembered input directory, the browser
// button chooses another one, Start hands the run to the engine and shows its
// progress while letting window messages through after every file.
//
// Two things the window takes care of beyond that: while a run is under way
// every control that could change it is disabled, and a close asked for
// meanwhile ends the run after the file in progress (totals shown and logged,
// buffers freed, the CSV index closed) before the window closes.
#include "mainwindow/CDlgMain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <exception>

#include "dirbrowser/CDlgDirectory.h"
#include "forms/Application.h"
#include "forms/MessageBox.h"
#include "forms/ScreenCursor.h"
#include "forms/ScreenRoom.h"
#include "forms/StrToInt.h"
#include "engine/OutputNaming.h"
#include "engine/RunSetup.h"
#include "engine/WorkDir.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsShown.h"

namespace {

// Paths are ANSI texts inside the program.
QString FromAnsi(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}
std::string ToAnsi(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// A text that may hold what another account chose (a path, a lock file's
// contents), as a label, the status bar or a message box shows it: its
// control characters as \xNN (OsShownText). Such widgets show it as plain
// text; a tooltip, which takes anything that looks like markup for rich
// text, gets it escaped (PlainTip).
QString Shown(const std::string& text) {
    return FromAnsi(OsShownText(text));
}
QString PlainTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

// Marks the time a handler of the window runs: a window that becomes active
// meanwhile (the browser, a message box) is the handler's own, and coming
// back from it is no new activation of the form.
class THandlerScope {
  public:
    explicit THandlerScope(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
    ~THandlerScope() { m_flag = m_saved; }
    THandlerScope(const THandlerScope&) = delete;
    THandlerScope& operator=(const THandlerScope&) = delete;

  private:
    bool& m_flag;
    bool m_saved;
};

const char* const kDefaultDirectories[] = {"E:\\KvExport", "D:\\KvExport", "C:\\KvExports"};
const char kBrowserCaption[] = "Select Meditech Data Directory";

// The browser's result buffer and the size it may fill.
constexpr int kResultBufferSize = 520, kResultSize = 518;

// Room kept free at the right of a path label.
constexpr int kPathLabelMargin = 8;
// What the status bar's own margins and that room leave of its width.
constexpr int kStatusTextMargins = 6 + 12 + kPathLabelMargin;

// Point sizes of the limit box with the limit switched on and off.
constexpr int kLimitFontOn = 10, kLimitFontOff = 8;

} // namespace

TDlgMain::TDlgMain(QWidget* owner)
    : QWidget(owner), m_engine(*this), m_painter(*this, [this] { ShowHeldCounts(); }) {
    // The form is drawn in MS Sans Serif. Where that face is missing, a face
    // of the same widths keeps the captions inside their places; the system's
    // default sans face is wider and would cut them off.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Microsoft Sans Serif"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
        return true;
    }();
    (void)substituted;
    setupUi(this);
    // The directory labels show paths, which are no markup.
    for (QLabel* label : {LabPDFDir, LabUnknownDir})
        label->setTextFormat(Qt::PlainText);
    m_designSize = size();
    // The controls above the status bar move onto a form of their own, in an
    // area that scrolls it: where the screen has room for the design (nearly
    // always) the area is exactly the form, nothing scrolls and the window is
    // as designed; on a small or scaled-up screen the window shrinks to the
    // screen and the form scrolls. The tab order stays as designed.
    QList<QWidget*> tabOrder;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) tabOrder << w;
    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("Form"));
    m_form->setFixedSize(m_designSize.width(), Sb->y());
    const QObjectList controls = children();
    for (QObject* child : controls) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control && control != Sb && !control->isWindow()) control->setParent(m_form);
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("FormArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidget(m_form);
    m_scroll->setGeometry(0, 0, m_designSize.width(), Sb->y());
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // A cut text is read whole in its tooltip, even while another program's
    // window (or none, with no window manager) has the activation.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Captions keep their places where their text fits. Where the face drawn
    // is wider than the design's, a caption grows rather than losing its end:
    // one in front of a value grows to the left, keeping its gap to the value;
    // the heading and the switches grow to the right.
    for (QWidget* caption : {Label2, Label3, Label4, Label5, Label6})
        FitCaption(caption, true);
    for (QWidget* caption : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(CkLimit),
                             static_cast<QWidget*>(CkMdfSave), static_cast<QWidget*>(CkCreateCSV),
                             static_cast<QWidget*>(CkPreDelete)})
        FitCaption(caption, false);
    // The window's face is the colour of a button face.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    connect(BtnSelect, &QToolButton::clicked, this, [this] { BtnSelectMDDir(); });
    connect(BtnStart, &QPushButton::clicked, this, [this] { BtnStartClick(); });
    connect(CkLimit, &QCheckBox::clicked, this, [this] { CkLimitClick(); });
}

TDlgMain::~TDlgMain() = default;

std::string TDlgMain::DefaultBrowseDirectory() {
    for (const char* dir : kDefaultDirectories)
        if (Os.DirExists(dir)) return dir;
    return "C:\\";
}

void TDlgMain::SetLabel(QLabel* label, const QString& text) {
    // The labels size themselves to their text, growing to the right.
    label->setText(text);
    label->resize(std::max(label->sizeHint().width(), 1), label->height());
}

void TDlgMain::FitCaption(QWidget* caption, bool keepRightEdge) {
    const int need = caption->sizeHint().width();
    if (need <= caption->width()) return;
    QRect place = caption->geometry();
    if (keepRightEdge)
        place.setLeft(place.right() + 1 - need);
    else
        place.setWidth(need);
    caption->setGeometry(place);
}

void TDlgMain::SetInputDir(const std::string& dir) {
    EdMDDir->setText(FromAnsi(dir));
    m_inputDir = dir;
    m_inputDirShown = EdMDDir->text();
}

std::string TDlgMain::InputDir() const {
    // A directory whose name is no text here (a Latin-1 byte under UTF-8)
    // shows with a replacement character; the box then stands for the
    // bytes it was given, until the operator types something else.
    const QString text = EdMDDir->text();
    return text == m_inputDirShown ? m_inputDir : ToAnsi(text);
}

void TDlgMain::SetPathLabel(QLabel* label, const QString& path) {
    // A path wider than the window's room is cut in the middle, so that its
    // end ("_PDF" or "_PDFUnknown", which tells the two apart) stays; the
    // whole path is its tooltip.
    const int room = m_form->width() - label->x() - kPathLabelMargin;
    const QString shown = label->fontMetrics().elidedText(path, Qt::ElideMiddle, room);
    SetLabel(label, shown);
    label->setToolTip(shown == path ? QString() : PlainTip(path));
}

void TDlgMain::ShowOutputDirectories() {
    const std::string mdDir = InputDir();
    SetPathLabel(LabPDFDir, Shown(PdfDirOf(mdDir)));
    SetPathLabel(LabUnknownDir, Shown(UnknownDirOf(mdDir)));
}

void TDlgMain::FormActivate(bool mayOpenBrowser) {
    THandlerScope scope(m_inHandler);
    THandlerScope activating(m_inActivation);

    // The caption carries the version label.
    setWindowTitle(TApplication::Title() + QStringLiteral(" [\"%1\"]").arg(QuillmarkVersion));

    // The designer's placeholder texts go; there is nothing to start yet.
    EdMDDir->clear();
    for (QLabel* label :
         {LabPDFDir, LabUnknownDir, LabMaxFiles, LabFilteredCnt, LabUnknownCnt, LabMaxLineLength})
        SetLabel(label, QString());
    LabMaxFiles->setToolTip(QString());
    BtnStart->setEnabled(false);
    Pb->setRange(0, 0);
    Pb->setValue(0);

    // Every activation puts the switches back to their defaults.
    CkMdfSave->setChecked(false);
    CkPreDelete->setChecked(true);
    BtnSelect->setEnabled(true);
    EdLimit->setText(QString::number(RunSettings::kDefaultLimit));
    CkLimit->setChecked(true);
    CkLimitClick();
    CkCreateCSV->setChecked(false);

    // Without the working directory there is nothing to remember a
    // directory in and nowhere to log; a chosen directory can still be run.
    const WorkDirSetup work = OpenWorkDir();
    if (!work.Found) {
        SetStatusText(work.Missing);
        return;
    }

    if (!m_startNote.empty()) {
        SetStatusText(m_startNote);
        m_startNote.clear();
    }

    // The remembered directory, forgotten when it is gone.
    SetInputDir(WorkDir::RememberedInputDir());
    const std::string log = OpenRunLog();
    if (!log.empty())
        SetStatusText("!Error - " + log + "!");
    else if (!m_fontWarning.empty())
        SetStatusText("!Warning - " + m_fontWarning + "!");
    BtnSelect->setEnabled(true);

    // With no directory to offer, the browser opens at once.
    if (EdMDDir->text().isEmpty()) {
        if (mayOpenBrowser) BtnSelectMDDir();
    } else {
        ShowOutputDirectories();
        UpdateStartButton();
    }
}

void TDlgMain::BtnSelectMDDir() {
    THandlerScope scope(m_inHandler);

    std::string dir = InputDir();
    if (dir.empty()) dir = DefaultBrowseDirectory();

    char result[kResultBufferSize] = {};
    DlgDirectoryParams params;
    std::memset(&params, 0, sizeof params);
    params.Caption = kBrowserCaption;
    params.StartPath = dir.c_str();
    params.Result = result;
    params.ResultSize = kResultSize;
    const bool fromActivation = m_inActivation;
    const int32_t selected = DlgDirectorySelect(&params);
    // The window regains activation from the browser, another form of the
    // program: activation runs again (the switches and counters go back to
    // their defaults, the remembered directory comes back), before the
    // choice is taken, and without opening the browser it comes back from.
    if (!fromActivation) FormActivate(false);
    if (selected != 0) return;

    SetInputDir(result);
    WorkDir::RememberInputDir(result);
    ShowOutputDirectories();
    UpdateStartButton();
}

void TDlgMain::BtnStartClick() {
    if (m_running) return;
    THandlerScope scope(m_inHandler);

    // However the run ends, even by an exception on its way to the
    // application's exception display, the window comes back usable and a
    // close asked for meanwhile is carried out.
    class TRunScope {
      public:
        explicit TRunScope(TDlgMain& window)
            : m_w(window), m_exceptions(std::uncaught_exceptions()) {
            m_w.m_running = true;
            m_w.m_painter.Begin();
            m_w.EnableRunControls(false);
        }
        ~TRunScope() {
            m_w.m_running = false;
            m_w.m_painter.End();
            m_w.EnableRunControls(true);
            if (std::uncaught_exceptions() > m_exceptions) {
                // The engine did not get to its end: put back what it would have.
                m_w.UpdateStartButton();
                SetScreenCursor(Qt::ArrowCursor);
                if (m_w.m_closeAfterRun) QTimer::singleShot(0, &m_w, [w = &m_w] { w->close(); });
            }
        }
        TRunScope(const TRunScope&) = delete;
        TRunScope& operator=(const TRunScope&) = delete;

      private:
        TDlgMain& m_w;
        int m_exceptions;
    };

    // Archival PDFs, when the settings file asks for them, need their colour
    // profile: without one the run does not start and the operator is told why.
    RunSettings settings = ReadSettings();
    const SetupResult prepared = PrepareRun(settings, WorkDir::PdfAProfile());
    if (prepared.Refused) {
        SetStatusText("PDF/A refused: " + prepared.Why);
        FormsMessageBox(TApplication::Title(), Shown("PDF/A refused: " + prepared.Why),
                        QMessageBox::Warning);
        return;
    }
    if (settings.PdfA) SetStatusText("Archival PDFs (PDF/A-1b) ...");
    {
        TRunScope run(*this);
        m_engine.RunBatch(settings);
    }
    // A close asked for during the run waited for its end.
    if (m_closeAfterRun) close();
}

void TDlgMain::CkLimitClick() {
    const bool on = CkLimit->isChecked();
    EdLimit->setEnabled(on);
    QFont font = EdLimit->font();
    font.setPointSize(on ? kLimitFontOn : kLimitFontOff);
    EdLimit->setFont(font);
}

void TDlgMain::UpdateStartButton() {
    BtnStart->setEnabled(Os.DirExists(InputDir().c_str()));
}

void TDlgMain::EnableRunControls(bool enabled) {
    BtnSelect->setEnabled(enabled);
    CkLimit->setEnabled(enabled);
    EdLimit->setEnabled(enabled && CkLimit->isChecked());
    CkMdfSave->setEnabled(enabled);
    CkCreateCSV->setEnabled(enabled);
    CkPreDelete->setEnabled(enabled);
}

void TDlgMain::ShowError(const QString& text) {
    if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance()))
        app->ShowException(text);
    else
        FormsMessageBox(TApplication::Title(), text, QMessageBox::Critical);
}

// ---- Activation and closing ----

bool TDlgMain::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::UpdateRequest:
        // The toolkit asks the window to paint what changed. During a run
        // that waits for the next frame; what changes meanwhile is painted
        // with it.
        if (m_painter.HoldsUpdate()) return true;
        break;
    case QEvent::WindowDeactivate: {
        // Activation that moves to another window of the program, other than
        // one a handler of this window opened, is a form change: coming back
        // from it is a new activation. Moving to another program is not.
        QWidget* next = QApplication::activeWindow();
        m_reactivateOnReturn = next != nullptr && next != this && !m_inHandler && !m_running;
        break;
    }
    case QEvent::WindowActivate:
        if (m_activated && m_reactivateOnReturn) {
            m_reactivateOnReturn = false;
            // Run from the event loop, not inside Qt's activation change: the
            // handler may open the browser modally.
            QTimer::singleShot(0, this, [this] {
                if (!m_running && !m_inHandler) FormActivate();
            });
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TDlgMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_activated || event->spontaneous()) return;
    // The first activation comes once the window is on the screen, so that a
    // browser opened by it stands in front of the window.
    m_activated = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_running && !m_inHandler) FormActivate();
    });
}

void TDlgMain::setVisible(bool visible) {
    const bool showing = visible && !isVisible();
    if (showing) FitToScreen();
    QWidget::setVisible(visible);
    if (showing) FormsKeepOnScreen(this);
}

void TDlgMain::FitToScreen() {
    setFixedSize(m_designSize.boundedTo(FormsScreenRoom(this)));
}

void TDlgMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The status bar keeps its height at the foot of the window; the form's
    // area takes the rest.
    const int bar = m_designSize.height() - m_form->height();
    Sb->setGeometry(0, height() - bar, width(), bar);
    m_scroll->setGeometry(0, 0, width(), height() - bar);
    UpdateStatusTip();
}

void TDlgMain::closeEvent(QCloseEvent* event) {
    if (m_running) {
        // The run ends after the file in progress and finishes as usual; the
        // window closes when Start's handler has returned.
        m_closeAfterRun = true;
        m_engine.RequestStop();
        SetStatusText("Stopping after the file in progress ... the window then closes.");
        event->ignore();
        return;
    }
    m_closeAfterRun = false;
    QWidget::closeEvent(event);
}

RunSettings TDlgMain::ReadSettings() const {
    RunSettings settings;
    settings.MdDir = InputDir();
    settings.Limit = CkLimit->isChecked();
    settings.MdfSave = CkMdfSave->isChecked();
    settings.CreateCsv = CkCreateCSV->isChecked();
    settings.PreDelete = CkPreDelete->isChecked();
    // Not a switch of the form: a key of the settings file, read at Start.
    settings.PdfA = WorkDir::PdfARequested();
    // The pages are built on the machine's processors, as the command's
    // --jobs builds them; the outputs are the same for any number.
    settings.Jobs = WorkDir::WindowJobs();
    return settings; // the limit's number is converted by LimitWanted, in its turn
}

// ---- RunView ----

void TDlgMain::VolumeSized(int32_t expectedFiles) {
    // The number is the volume table's count for the volume, not the run's:
    // the bar counts to the limit when that is smaller. The tooltip says so.
    SetLabel(LabMaxFiles, QString::number(expectedFiles));
    const QString volume =
        QStringLiteral("V%1").arg(VolumeNumber(m_engine.State()), 6, 10, QLatin1Char('0'));
    LabMaxFiles->setToolTip(
        expectedFiles > 0
            ? QStringLiteral("The volume table's count of files for %1 (the progress bar "
                             "counts to the limit when that is smaller)")
                  .arg(volume)
            : QStringLiteral("%1 is not in the volume table: no files are expected").arg(volume));
}

bool TDlgMain::LimitWanted(int32_t& limit) {
    // The toolkit's conversion error is shown here rather than left to escape:
    // the engine then ends the run with nothing half-open.
    try {
        limit = StrToInt(EdLimit->text());
        return true;
    } catch (const EConvertError& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
        return false;
    }
}

void TDlgMain::RunStarted(int32_t expectedFiles) {
    // From here to the run's end Start is off and the cursor busy.
    Pb->setValue(0);
    Pb->setMaximum(std::max<int32_t>(expectedFiles, 0));
    BtnStart->setEnabled(false);
    m_cursorBeforeRun = ScreenCursor();
    SetScreenCursor(Qt::WaitCursor);
}

void TDlgMain::Progress(int32_t processed, int32_t known, int32_t unknown) {
    // A directory may hold more files than its volume is expected to: the bar
    // then stays full.
    Pb->setValue(std::clamp<int32_t>(processed, Pb->minimum(), Pb->maximum()));
    SetKnownCount(known);
    SetUnknownCount(unknown);
}

void TDlgMain::RunEnded(const RunResult& result, const RunState& state) {
    SetLabel(LabMaxLineLength, QString::number(state.RunLongestLine));
    BtnStart->setEnabled(true);
    SetUnknownCount(state.UnknownCount);
    SetScreenCursor(m_cursorBeforeRun);
}

void TDlgMain::SetKnownCount(int32_t count) {
    // During a run the text is set with the next frame (fitting the label to
    // a new text lays the text out, too dear to do after every file).
    if (m_painter.Active()) {
        m_heldKnown = count;
        m_knownHeld = true;
        m_painter.TextHeld();
        return;
    }
    SetLabel(LabFilteredCnt, QString::number(count));
}

void TDlgMain::SetUnknownCount(int32_t count) {
    if (m_painter.Active()) {
        m_heldUnknown = count;
        m_unknownHeld = true;
        m_painter.TextHeld();
        return;
    }
    SetLabel(LabUnknownCnt, QString::number(count));
}

void TDlgMain::StatusChanged(const std::string& text) {
    SetStatusText(text);
}

void TDlgMain::SetStatusText(const std::string& text) {
    const QString message = Shown(text);
    if (text.empty())
        Sb->clearMessage();
    else
        Sb->showMessage(message);
    UpdateStatusTip();
    // A status text is news ("please wait" before a long deletion): it is
    // painted when messages are next let through, whatever the frame clock.
    m_painter.PaintSoon();
}

void TDlgMain::UpdateStatusTip() {
    // A text the status bar cuts can be read whole as its tooltip. The bar
    // draws its text inside margins of its own (6 pixels at the left, 12 at
    // the right): a text is taken as cut when it needs more than the width
    // less those margins and a little more.
    const QString message = Sb->currentMessage();
    const bool cut =
        Sb->fontMetrics().horizontalAdvance(message) > Sb->width() - kStatusTextMargins;
    Sb->setToolTip(cut ? PlainTip(message) : QString());
}

void TDlgMain::RunRefused(const std::string& message, const std::string& advice,
                          bool operatorMustAct) {
    if (operatorMustAct)
        FormsMessageBox(TApplication::Title(),
                        advice.empty() ? Shown(message)
                                       : Shown(message) + QStringLiteral("\n\n") + Shown(advice),
                        QMessageBox::Warning);
}

void TDlgMain::HandleInput() {
    // Input is handled every time (a click, the close box); painting, which
    // costs a round trip to the display, only once a frame is due.
    FormsProcessMessages();
    m_painter.AtInputPoint();
}

void TDlgMain::ShowHeldCounts() {
    if (m_knownHeld) SetLabel(LabFilteredCnt, QString::number(m_heldKnown));
    if (m_unknownHeld) SetLabel(LabUnknownCnt, QString::number(m_heldUnknown));
    m_knownHeld = m_unknownHeld = false;
}
