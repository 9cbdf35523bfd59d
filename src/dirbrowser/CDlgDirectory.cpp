// The directory browser. The tree holds one drive at a time: FillTree lists
// every directory on the way to the current path at once, every other
// directory gets a placeholder child and is listed only when it is expanded
// (ExpandNode), which keeps a drive with huge directories quick to open.
//
// A node's text is the display form of its name; the name as the file system
// gave it is kept beside it, and paths are always built from those names, so
// that a path shown as 'C:\Reports' still names the directory 'REPORTS',
// and a name whose bytes are no text in the host's character set still
// names its directory.
//
// From the keyboard: the Path follows the highlight as it follows a click,
// Space takes the highlighted node as a click does and Enter as a double
// click does (it chooses and closes); Enter in the Look In box goes to the
// path typed there; Escape is Cancel, and during a listing Quit Expanding.
// A listing that Quit Expanding stopped leaves a note under its directory
// and is read again, whole, when the directory is opened again.
#include "dirbrowser/CDlgDirectory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSet>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "dirbrowser/CCreateDir.h"
#include "forms/MessageBox.h"
#include "forms/ScreenCursor.h"
#include "forms/ScreenRoom.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsShown.h"

TDlgDirectory* DlgDirectory = nullptr;
char DlgLastDirectory[DLG_LAST_DIRECTORY_SIZE] = "";

namespace {

const char kPlaceholder[] = "@@Dummy";
const int kDesignWidth = 488;
const int kDesignHeight = 324;
// The Look In box as designed, and the least of it and of the window that a
// small screen may shrink them to (the drive row and the buttons still show).
const int kDrivesWidth = 180, kLeastDrivesWidth = 100;
const int kLeastWidth = 320, kLeastHeight = 240;

enum NodeRole {
    RoleName = Qt::UserRole, // QByteArray: the name as listed (the drive node: "C:")
    RoleImage,               // int: index into ImageList1
    RolePlaceholder,         // bool: the stand-in child of a directory not yet listed
    RoleStoppedNote,         // bool: the note under a directory whose listing was stopped
};

// Children stay in alphabetical order of their texts, letter case aside; the
// placeholder always comes first so that an expansion finds it at once, and
// a stopped listing's note comes first where the eye falls after the listing.
class TTreeNode : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const int mine = Rank(this), theirs = Rank(&other);
        if (mine != theirs) return mine < theirs;
        if (mine != 2) return false;
        const QString a = text(0), b = other.text(0);
        const int order = QString::compare(a, b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    }

  private:
    static int Rank(const QTreeWidgetItem* node) {
        return TDlgDirectory::IsPlaceholder(node) ? 0 : TDlgDirectory::IsStoppedNote(node) ? 1 : 2;
    }
};

// Suspends painting and sorting of the tree while nodes are added; the tree
// is sorted once when the updates resume.
class TTreeUpdates {
  public:
    explicit TTreeUpdates(QTreeWidget* tree) : m_tree(tree) {
        m_tree->setUpdatesEnabled(false);
        m_tree->setSortingEnabled(false);
    }
    ~TTreeUpdates() { Resume(); }
    void Resume() {
        if (!m_tree) return;
        m_tree->setSortingEnabled(true);
        m_tree->sortByColumn(0, Qt::AscendingOrder);
        m_tree->setUpdatesEnabled(true);
        m_tree = nullptr;
    }

  private:
    QTreeWidget* m_tree;
};

// Entries Windows keeps for itself, never worth browsing. They live at a
// drive root, but the test is on the whole path: nothing below one of them is
// offered by the fill either.
bool IsHiddenSystemEntry(const char* fullPath) {
    return std::strstr(fullPath, "$GetCurrent") || std::strstr(fullPath, "$Recycle.Bin") ||
           std::strstr(fullPath, "$Windows.");
}

QString FromAnsi(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}

// Two names (or paths) alike without regard to letter case, as Windows
// compares them. A name whose bytes are no text here matches only itself:
// its replacement characters would make different names alike.
bool SameNameAnyCase(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const QString x = FromAnsi(a), y = FromAnsi(b);
    if (x.toLocal8Bit().toStdString() != a || y.toLocal8Bit().toStdString() != b) return false;
    return x.compare(y, Qt::CaseInsensitive) == 0;
}

// The name that follows `dir` in `path` ("Data2" of G:\Data2\x after G:);
// empty when the path ends there or does not go through dir.
std::string NextName(const std::string& path, const std::string& dir) {
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
        path[dir.size()] != '\\')
        return std::string();
    const size_t end = path.find('\\', dir.size() + 1);
    return path.substr(dir.size() + 1,
                       end == std::string::npos ? std::string::npos : end - dir.size() - 1);
}

// Keeps the parent of a chosen path for the next call. A parent too long for
// the field is shortened to the deepest ancestor that fits: a cut name would
// lead the next call into a different directory.
void RememberParent(const std::string& path) {
    std::string parent = path;
    const size_t slash = parent.rfind('\\');
    if (slash != std::string::npos) parent.resize(slash);
    while (parent.size() >= sizeof DlgLastDirectory) {
        const size_t up = parent.rfind('\\');
        if (up == std::string::npos) return;
        parent.resize(up);
    }
    std::memcpy(DlgLastDirectory, parent.c_str(), parent.size() + 1);
}

void ShowCreateError(int32_t code) {
    char message[256];
    std::snprintf(message, sizeof message, "!Error. Unable to Create Directory: (%d) %s",
                  static_cast<int>(code), OsErrorText(code));
    FormsMessageBox(QStringLiteral("Error Message"), QString::fromLocal8Bit(message),
                    QMessageBox::Critical);
}

} // namespace

int32_t DlgDirectorySelect(DlgDirectoryParams* params) {
    if (!params || !params->Result || params->ResultSize <= 0) return 1;
    if (!DlgDirectory) DlgDirectory = new (std::nothrow) TDlgDirectory(nullptr);
    if (!DlgDirectory) return 1;
    std::unique_ptr<TDlgDirectory> dlg(DlgDirectory);

    dlg->Request = params;
    if (params->Options & DLG_DIR_HIDE_SPACE) {
        dlg->LabSpace->hide();
        dlg->LabAvailable->hide();
    }
    if (params->Options & DLG_DIR_HIDE_CREATE) dlg->BtnCreate->hide();

    if (params->Caption)
        dlg->setWindowTitle(QString::fromLocal8Bit(params->Caption));
    else
        dlg->setWindowTitle(params->Mode == DLG_DIR_MODE_FILES
                                ? QStringLiteral("Keepvault Server File Select")
                                : QStringLiteral("Keepvault Server Directory Select"));
    dlg->FileMask = params->FileMask ? params->FileMask : "*.*";
    dlg->Mode = params->Mode == 0 ? DLG_DIR_MODE_DIRS : params->Mode;

    if (params->StartPath && params->StartPath[0])
        dlg->CurrentPath = params->StartPath;
    else if (DlgLastDirectory[0])
        dlg->CurrentPath = DlgLastDirectory;
    else
        dlg->CurrentPath = "C:";

    int32_t result;
    if (dlg->exec() == QDialog::Accepted) {
        const std::string& path = dlg->CurrentPath;
        if (path.size() >= static_cast<size_t>(params->ResultSize)) {
            // Half a path would name some other directory; the caller gets nothing.
            result = OS_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(params->Result, path.c_str(), path.size() + 1);
            RememberParent(path);
            params->FreeSpace = dlg->FreeSpace;
            result = 0;
        }
    } else {
        result = dlg->Status != 0 ? dlg->Status : OS_USER_CANCEL;
    }
    dlg.reset();
    DlgDirectory = nullptr;
    return result;
}

TDlgDirectory::TDlgDirectory(QWidget* owner) : QDialog(owner) {
    setupUi(this);
    LabPath->setTextFormat(Qt::PlainText); // a path is no markup
    FormCreate();
}

TDlgDirectory::~TDlgDirectory() {
    if (m_expanding) QCoreApplication::instance()->removeEventFilter(this);
    if (DlgDirectory == this) DlgDirectory = nullptr;
}

void TDlgDirectory::FormCreate() {
    DriveMask = 0;
    FreeSpaceDrive = 0;
    CurrentPath.clear();
    CreatedPath.clear();
    Tv->setSelectionMode(QAbstractItemView::SingleSelection);
    Tv->setSortingEnabled(true);
    Tv->sortByColumn(0, Qt::AscendingOrder);
    BtnQuitExpanding->hide();

    QStyle* look = style();
    ImageList1[0] = look->standardIcon(QStyle::SP_DirClosedIcon);
    ImageList1[1] = look->standardIcon(QStyle::SP_DirOpenIcon);
    ImageList1[2] = look->standardIcon(QStyle::SP_FileIcon);
    BtnUp->setIcon(look->standardIcon(QStyle::SP_FileDialogToParent));
    BtnCreate->setIcon(look->standardIcon(QStyle::SP_FileDialogNewFolder));

    connect(CbDrives, &QComboBox::activated, this, [this] { CbDrivesChange(); });
    connect(BtnUp, &QToolButton::clicked, this, [this] { BtnUpClick(); });
    connect(BtnCreate, &QToolButton::clicked, this, [this] { BtnCreateClick(); });
    connect(BtnQuitExpanding, &QToolButton::clicked, this, [this] { BtnQuitExpandingClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(Tv, &QTreeWidget::itemClicked, this, [this] { TvClick(); });
    connect(Tv, &QTreeWidget::itemDoubleClicked, this, [this] { TvDblClick(); });
    connect(Tv, &QTreeWidget::currentItemChanged, this, [this] { TvChange(); });
    Tv->installEventFilter(this);
    CbDrives->installEventFilter(this);
    CbDrives->lineEdit()->installEventFilter(this);
    connect(Tv, &QTreeWidget::itemExpanded, this, &TDlgDirectory::OnItemExpanded);
    connect(Tv, &QTreeWidget::itemCollapsed, this, &TDlgDirectory::TvCollapsed);
}

void TDlgDirectory::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TDlgDirectory::FormShow() {
    FillTree();
    // The arrow keys work at once, as in the system's own folder browser.
    Tv->setFocus();
}

void TDlgDirectory::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TDlgDirectory::FormActivate() {
    // Coming back to the window in the middle of a listing must not take the
    // only way to stop it away.
    if (!m_expanding) BtnQuitExpanding->hide();
}

void TDlgDirectory::closeEvent(QCloseEvent* event) {
    if (m_expanding) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TDlgDirectory::keyPressEvent(QKeyEvent* event) {
    // Neither button is the default or the cancel button, so the dialog
    // answers the two keys itself: Escape is Cancel, and Enter presses the
    // button that has the focus (in the tree it chooses, see TvKeyDown).
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        BtnCancel->click();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()))
            if (button->isEnabled()) button->click();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TDlgDirectory::setVisible(bool visible) {
    if (visible && !isVisible()) FitToScreen();
    QDialog::setVisible(visible);
}

void TDlgDirectory::FitToScreen() {
    // Sized before it is placed, so that it is placed wholly on the screen:
    // a screen too small for the design (or scaled up) gets a smaller
    // browser, never a taller or wider one than it can show.
    const QSize room = FormsScreenRoom(this);
    const QSize least = QSize(kDesignWidth, kDesignHeight)
                            .boundedTo(room)
                            .expandedTo(QSize(kLeastWidth, kLeastHeight));
    setMinimumSize(least);
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room).expandedTo(least));
}

void TDlgDirectory::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The frame and the tree take up what the window gains or gives up (it
    // is smaller than its design only on a small screen); the foot rows and
    // the buttons keep their distance to the bottom and right edges, and the
    // Look In box gives up width before the buttons beside it move.
    const int dx = width() - kDesignWidth;
    const int dy = height() - kDesignHeight;
    GroupBox1->resize(457 + dx, 252 + dy);
    Tv->resize(425 + dx, 137 + dy);
    const int box = std::clamp(kDrivesWidth + dx, kLeastDrivesWidth, kDrivesWidth);
    CbDrives->resize(box, CbDrives->height());
    const int shift = box - kDrivesWidth;
    BtnUp->move(260 + shift, BtnUp->y());
    BtnCreate->move(288 + shift, BtnCreate->y());
    BtnQuitExpanding->move(316 + shift, BtnQuitExpanding->y());
    Label2->move(16, 194 + dy);
    LabPath->setGeometry(120, 194 + dy, 321 + dx, 16);
    LabSpace->move(16, 220 + dy);
    LabAvailable->setGeometry(120, 220 + dy, 321 + dx, 16);
    BtnCancel->move(316 + dx, 272 + dy);
    BtnOK->move(397 + dx, 272 + dy);
}

bool TDlgDirectory::eventFilter(QObject* watched, QEvent* event) {
    if (!m_expanding) {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == Tv) return TvKeyDown(key);
        // The box takes the keys and hands them to its edit line.
        if ((watched == CbDrives || watched == CbDrives->lineEdit()) &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            CbDrivesEnter();
            return true;
        }
        return false;
    }
    if (!watched->isWidgetType()) return false;
    // Escape stops the listing, as Quit Expanding does.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        BtnQuitExpandingClick();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (watched == BtnQuitExpanding) return false;
        [[fallthrough]];
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        event->ignore();
        return true;
    case QEvent::Close:
        if (watched != this) return false;
        event->ignore();
        return true;
    default:
        return false;
    }
}

void TDlgDirectory::CbDrivesChange() {
    const int index = CbDrives->currentIndex();
    if (index < 0) return;
    CurrentPath = CbDrives->itemText(index).toLocal8Bit().toStdString();
    FillTree();
}

void TDlgDirectory::BtnUpClick() {
    QTreeWidgetItem* node = Tv->currentItem();
    if (!node || !node->isSelected() || !node->parent()) return;
    QTreeWidgetItem* parent = node->parent();
    Tv->setCurrentItem(parent);
    ApplySelection(parent);
}

void TDlgDirectory::TvClick() {
    QTreeWidgetItem* node = Tv->currentItem();
    if (node && node->isSelected()) ApplySelection(node);
}

void TDlgDirectory::TvDblClick() {
    QTreeWidgetItem* node = Tv->currentItem();
    if (!node || !node->isSelected()) return;
    ApplySelection(node);
    BtnOKClick();
}

void TDlgDirectory::TvChange() {
    // The arrow keys move the chosen path with the highlight, as a click
    // does. A highlight left unselected (Ctrl+Space) chooses nothing until
    // Space or a click takes it.
    QTreeWidgetItem* node = Tv->currentItem();
    if (node && node->isSelected()) ApplySelection(node);
}

bool TDlgDirectory::TvKeyDown(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool space = event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier;
    if (!enter && !space) return false;
    QTreeWidgetItem* node = Tv->currentItem();
    if (node && !node->isSelected()) Tv->setCurrentItem(node); // selects it
    if (enter)
        TvDblClick();
    else
        TvClick();
    return true;
}

void TDlgDirectory::BtnOKClick() {
    // The path goes back as its bytes, whatever the names' text shows.
    accept();
}

void TDlgDirectory::CbDrivesEnter() {
    // What is typed is a Windows path: forward slashes stand for backslashes,
    // doubled separators for one, and a trailing one names the same directory.
    std::string path = CbDrives->currentText().trimmed().toLocal8Bit().toStdString();
    std::replace(path.begin(), path.end(), '/', '\\');
    path.erase(std::unique(path.begin(), path.end(),
                           [](char a, char b) { return a == '\\' && b == '\\'; }),
               path.end());
    while (path.size() > 2 && path.back() == '\\')
        path.pop_back();
    const QString typed = FromAnsi(path);
    const bool hasDrive = path.size() >= 2 && path[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(path[0])) &&
                          (path.size() == 2 || path[2] == '\\');
    if (!hasDrive) {
        ShowWarning(QStringLiteral("Type a path that begins with a drive, such as C:\\Exports."));
        return;
    }
    path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    const int letter = path[0] - 'A';
    if (DriveMask == 0) LoadDrives();
    if (letter < 2 || !(DriveMask & (1u << letter))) {
        ShowWarning(QStringLiteral("Drive %1: is not one of the drives offered here.")
                        .arg(QLatin1Char(path[0])));
        return;
    }
    CurrentPath = path;
    const int32_t code = FillTree(true);
    if (code != 0) {
        ShowWarning(QStringLiteral("%1 cannot be listed: (%2) %3")
                        .arg(typed)
                        .arg(code)
                        .arg(QString::fromLocal8Bit(OsErrorText(code))));
    } else if (!SameNameAnyCase(CurrentPath, path)) {
        QString text = QStringLiteral("%1 was not found; the nearest folder on the way, %2, is "
                                      "shown instead.")
                           .arg(typed, FromAnsi(CurrentPath));
        if (!AmbiguousNames.isEmpty())
            text += QStringLiteral(" The next name matches %1 folders there in another letter "
                                   "case (%2): type it as it is spelt.")
                        .arg(AmbiguousNames.size())
                        .arg(AmbiguousNames.join(QStringLiteral(", ")));
        ShowWarning(text);
    }
    Tv->setFocus();
}

void TDlgDirectory::OnItemExpanded(QTreeWidgetItem* node) {
    // Only one listing at a time; input is held back meanwhile, so this is
    // reached only when code expands a node during a listing.
    if (m_expanding || !TvExpanding(node)) {
        node->setExpanded(false);
        return;
    }
    TvExpanded(node);
}

bool TDlgDirectory::TvExpanding(QTreeWidgetItem* node) {
    // A directory not listed yet, or whose listing was stopped, is listed
    // (again) now: the stand-in child goes, and what is already there stays.
    for (int i = 0; i < node->childCount(); ++i) {
        if (!IsPlaceholder(node->child(i)) && !IsStoppedNote(node->child(i))) continue;
        delete node->takeChild(i);
        ExpandNode(node);
        // A directory that yields nothing (empty, unreadable) stays closed and
        // loses its expand button; one stopped before its first entry keeps
        // its placeholder (ExpandNode), so it stays closed but can be opened.
        bool listed = false;
        for (int j = 0; j < node->childCount() && !listed; ++j)
            listed = !IsPlaceholder(node->child(j)) && !IsStoppedNote(node->child(j));
        if (!listed) return false;
        break;
    }
    SetImage(node, 1);
    return true;
}

void TDlgDirectory::TvExpanded(QTreeWidgetItem* node) {
    SetImage(node, 1);
}

void TDlgDirectory::TvCollapsed(QTreeWidgetItem* node) {
    SetImage(node, 0);
}

void TDlgDirectory::BtnQuitExpandingClick() {
    OsQuitExpanding = 1;
}

void TDlgDirectory::BtnCancelClick() {
    Status = OS_USER_CANCEL;
    reject();
}

void TDlgDirectory::BtnCreateClick() {
    std::unique_ptr<TCreateDlg> create(new (std::nothrow) TCreateDlg(nullptr));
    if (!create) return;
    if (!create->SetBasePath(CurrentPath.c_str())) {
        // The base path field cannot hold this path; a cut path would make
        // the directory somewhere else.
        Status = OS_BUFFER_TOO_SMALL;
        CreatedPath.clear();
        ShowCreateError(Status);
        return;
    }
    if (create->exec() != QDialog::Accepted) return;

    CreatedPath = create->NewAnsiPath();
    Status = Os.MakeDir(CreatedPath.c_str());
    if (Status != 0) {
        CreatedPath.clear();
        ShowCreateError(Status);
        return;
    }

    // The directory was made below the current path, so its node goes under
    // the node of the current path, even when the keyboard has moved the
    // highlight elsewhere since.
    QTreeWidgetItem* parent = m_pathNode ? m_pathNode : Tv->currentItem();
    const QByteArray name = create->Name.toLocal8Bit();
    QTreeWidgetItem* node = parent ? new TTreeNode(parent) : new TTreeNode(Tv);
    node->setText(0, create->Name);
    node->setData(0, RoleName, name);
    SetImage(node, 0);
    Tv->setCurrentItem(node);
    Tv->scrollToItem(node);
    ApplySelection(node);
}

void TDlgDirectory::LoadDrives() {
    DriveMask = Os.FixedDrives();
    QSignalBlocker quiet(CbDrives);
    CbDrives->clear();
    for (int bit = 2; bit < 26; ++bit) {
        if (!(DriveMask & (1u << bit))) continue;
        const char item[4] = {static_cast<char>('A' + bit), ':', '\\', 0};
        CbDrives->addItem(QString::fromLatin1(item));
    }
}

int32_t TDlgDirectory::FillTree(bool anyCase) {
    TBusyCursor busy;
    AmbiguousNames.clear();
    if (DriveMask == 0) LoadDrives();
    LabPath->setText(FromAnsi(OsShownText(CurrentPath)));
    if (FileMask.empty()) FileMask = "*.*";
    if (CurrentPath.empty()) return 0;

    const std::string root = {CurrentPath[0], ':', '\\'};
    const int item = CbDrives->findText(FromAnsi(root), Qt::MatchFixedString);
    if (item >= 0) {
        QSignalBlocker quiet(CbDrives);
        CbDrives->setCurrentIndex(item);
    }
    ShowFreeSpace(root);

    std::string dir = root.substr(0, 2);
    TTreeUpdates updates(Tv);
    m_pathNode = nullptr;
    Tv->clear();
    QTreeWidgetItem* driveNode = AddNode(nullptr, dir.c_str(), 0);
    QTreeWidgetItem* parent = driveNode;

    bool filePass = false;
    const char* mask = "*.*";
    CFileList list;
    char fullPath[OS_FILE_LIST_PATH_SIZE];
    for (;;) {
        Status = list.Open(dir.c_str(), mask);
        if (Status == OS_FILE_NOT_FOUND) break;
        if (Status != 0) return Status; // what was added stays; nothing is selected

        QTreeWidgetItem* match = nullptr;
        std::string matchPath;
        // A typed path's next name, for the entries that match it in another
        // letter case.
        const std::string next = anyCase ? NextName(CurrentPath, dir) : std::string();
        std::vector<QTreeWidgetItem*> others;
        while (list.Next(fullPath, sizeof fullPath) == 0) {
            if (filePass ? !list.IsFile() : !list.IsDirectory()) continue;
            if (IsHiddenSystemEntry(fullPath)) continue;
            if (!Shown(fullPath)) continue;
            QTreeWidgetItem* child = AddNode(parent, list.Name(), filePass ? 2 : 0);
            if (!match) {
                std::string candidate = dir + '\\' + list.Name();
                if (CurrentPath.compare(0, candidate.size(), candidate) == 0 &&
                    (CurrentPath.size() == candidate.size() ||
                     CurrentPath[candidate.size()] == '\\')) {
                    match = child;
                    matchPath = std::move(candidate);
                    continue;
                }
            }
            if (!next.empty() && SameNameAnyCase(list.Name(), next)) others.push_back(child);
            if (!filePass) AddPlaceholder(child);
        }
        list.Close();
        // As Windows finds a typed path: where no entry is spelt as typed, the
        // one entry that matches in another letter case is taken, and the
        // path goes on with its name as it is on disk. Two or more (possible
        // where names differ only in case) leave the way there: which was
        // meant cannot be told.
        if (!match && others.size() == 1) {
            match = others.front();
            matchPath = dir + '\\' + match->data(0, RoleName).toByteArray().toStdString();
            CurrentPath = matchPath + CurrentPath.substr(dir.size() + 1 + next.size());
            for (int i = match->childCount() - 1; i >= 0; --i)
                if (IsPlaceholder(match->child(i))) delete match->takeChild(i);
        } else if (!match && others.size() > 1) {
            // Named as they are spelt on disk: the tree shows some of them alike.
            for (const QTreeWidgetItem* other : others)
                AmbiguousNames << QString::fromLocal8Bit(other->data(0, RoleName).toByteArray());
            AmbiguousNames.sort();
        }

        if (match) {
            parent = match;
            if (filePass) break; // a file ends the way down: it is what was asked for
            dir = matchPath;
        } else if (!filePass && Mode == DLG_DIR_MODE_FILES) {
            filePass = true;
            mask = FileMask.c_str();
        } else {
            break;
        }
    }
    list.Close();
    updates.Resume();

    Tv->setCurrentItem(parent);
    ApplySelection(parent);
    Tv->expandItem(driveNode);
    if (parent != driveNode && ImageIndex(parent) != 2) Tv->expandItem(parent);
    Tv->scrollToItem(parent);
    return 0;
}

int TDlgDirectory::ExpandNode(QTreeWidgetItem* node) {
    BtnQuitExpanding->show();
    OsQuitExpanding = 0;
    TBusyCursor busy;
    m_expanding = true;
    QCoreApplication::instance()->installEventFilter(this);
    OsProcessMessages();

    const std::string dir = NodePath(node);
    int count = 0;
    // Children already there (a directory made here before the first listing)
    // are not added a second time.
    QSet<QByteArray> present;
    for (int i = 0; i < node->childCount(); ++i)
        present.insert(node->child(i)->data(0, RoleName).toByteArray());

    TTreeUpdates updates(Tv);
    bool filePass = false;
    bool stopped = false;
    const char* mask = "*.*";
    CFileList list;
    char fullPath[OS_FILE_LIST_PATH_SIZE];
    for (;;) {
        Status = list.Open(dir.c_str(), mask);
        if (Status != 0) {
            if (Status != OS_FILE_NOT_FOUND) count = 0;
            break;
        }
        uint32_t number = 0;
        while (list.Next(fullPath, sizeof fullPath) == 0) {
            if (++number % 1000 == 0 && OsProcessMessages()) {
                stopped = true;
                break;
            }
            if (filePass ? !list.IsFile() : !list.IsDirectory()) continue;
            if (!Shown(fullPath)) continue;
            if (!present.isEmpty() && present.contains(QByteArray(list.Name()))) continue;
            ++count;
            QTreeWidgetItem* child = AddNode(node, list.Name(), filePass ? 2 : 0);
            if (!filePass) AddPlaceholder(child);
        }
        if (!filePass && Mode == DLG_DIR_MODE_FILES) {
            list.Close();
            filePass = true;
            mask = FileMask.c_str();
            continue;
        }
        break;
    }
    list.Close();
    // A stopped listing must not pass for the whole directory: the node says
    // so and is listed again when it is opened again.
    if (stopped) {
        if (node->childCount() > 0)
            AddStoppedNote(node);
        else
            AddPlaceholder(node);
    }
    updates.Resume();
    busy.Restore();
    QCoreApplication::instance()->removeEventFilter(this);
    m_expanding = false;
    BtnQuitExpanding->hide();
    return count;
}

void TDlgDirectory::ApplySelection(QTreeWidgetItem* node) {
    CurrentPath = NodePath(node);
    m_pathNode = node;
    LabPath->setText(FromAnsi(OsShownText(CurrentPath)));
    ShowFreeSpace(CurrentPath);
    BtnOK->setEnabled(true);
}

void TDlgDirectory::ShowFreeSpace(const std::string& path) {
    const char drive = path.empty() ? 0 : path[0];
    if (drive == FreeSpaceDrive) return;
    uint32_t bytesPerCluster = 0, totalClusters = 0, freeClusters = 0;
    Status =
        Os.DiskSpace(path.substr(0, 3).c_str(), &bytesPerCluster, &totalClusters, &freeClusters);
    if (Status != 0) {
        LabAvailable->setText(QStringLiteral("???"));
        return;
    }
    const uint64_t bytes = static_cast<uint64_t>(bytesPerCluster) * freeClusters;
    LabAvailable->setText(FreeSpaceText(bytes));
    FreeSpaceDrive = drive;
    FreeSpace = FreeSpaceKiB(bytes);
}

uint32_t TDlgDirectory::FreeSpaceKiB(uint64_t bytes) {
    // 4 TiB and more do not fit the caller's 32-bit KiB field: report the
    // largest value it can hold rather than a wrapped, small one.
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / 1024, UINT32_MAX));
}

std::string TDlgDirectory::NodePath(const QTreeWidgetItem* node) {
    std::string path;
    for (; node; node = node->parent()) {
        const QByteArray name = node->data(0, RoleName).toByteArray();
        path.insert(0, path.empty() ? name.toStdString() : name.toStdString() + '\\');
    }
    return path;
}

QString TDlgDirectory::DisplayName(const char* listed) {
    // Another account may have named the folder: its control characters are
    // shown as \xNN (the node keeps the name's own bytes for its path).
    const std::string escaped = OsShownText(listed);
    const char* name = escaped.c_str();
    bool upper = false, lower = false;
    for (const char* c = name; *c; ++c) {
        upper = upper || (*c >= 'A' && *c <= 'Z');
        lower = lower || (*c >= 'a' && *c <= 'z');
    }
    const QString text = QString::fromLocal8Bit(name);
    if ((upper && lower) || text.isEmpty()) return text;
    QString shown = QLocale().toLower(text);
    if (shown.isEmpty()) return text;
    const char first = name[0];
    shown[0] = (first >= 'a' && first <= 'z')   ? QChar(first - 'a' + 'A')
               : (first >= 'A' && first <= 'Z') ? QChar(first)
                                                : text[0];
    return shown;
}

QString TDlgDirectory::FreeSpaceText(uint64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" bytes");
    double value;
    const char* unit;
    if (bytes < 1048576ull) {
        value = bytes / 1024.0;
        unit = "KB";
    } else if (bytes < 1073741824ull) {
        value = bytes / 1048576.0;
        unit = "MB";
    } else {
        value = bytes / 1073741824.0;
        unit = "GB";
    }
    QString text = QString::number(value, 'f', 2);
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text + QLatin1String(unit);
}

int TDlgDirectory::ImageIndex(const QTreeWidgetItem* node) {
    return node->data(0, RoleImage).toInt();
}

bool TDlgDirectory::IsPlaceholder(const QTreeWidgetItem* node) {
    return node->data(0, RolePlaceholder).toBool();
}

bool TDlgDirectory::IsStoppedNote(const QTreeWidgetItem* node) {
    return node->data(0, RoleStoppedNote).toBool();
}

QTreeWidgetItem* TDlgDirectory::AddNode(QTreeWidgetItem* parent, const char* name, int image) {
    QTreeWidgetItem* node = parent ? new TTreeNode(parent) : new TTreeNode(Tv);
    node->setText(0,
                  parent ? DisplayName(name) : QString::fromLocal8Bit(OsShownText(name).c_str()));
    node->setData(0, RoleName, QByteArray(name));
    SetImage(node, image);
    return node;
}

void TDlgDirectory::AddPlaceholder(QTreeWidgetItem* node) {
    QTreeWidgetItem* placeholder = new TTreeNode(node);
    placeholder->setText(0, QString::fromLatin1(kPlaceholder));
    placeholder->setData(0, RolePlaceholder, true);
}

void TDlgDirectory::AddStoppedNote(QTreeWidgetItem* node) {
    // Counted before the note joins them: the directory's listed children.
    const int shown = node->childCount();
    QTreeWidgetItem* note = new TTreeNode(node);
    note->setText(0, QStringLiteral("(listing stopped: %1 shown; reopen to list all)").arg(shown));
    note->setToolTip(0, QStringLiteral("Quit Expanding stopped the listing of this folder. Close "
                                       "the folder and open it again to list all of it."));
    note->setData(0, RoleStoppedNote, true);
    // Greyed and out of the way: neither the mouse nor the arrow keys take it.
    note->setFlags(Qt::NoItemFlags);
    QFont italic = note->font(0);
    italic.setItalic(true);
    note->setFont(0, italic);
}

void TDlgDirectory::ShowWarning(const QString& text) {
    FormsMessageBox(windowTitle(), text, QMessageBox::Warning);
}

void TDlgDirectory::SetImage(QTreeWidgetItem* node, int image) {
    // A document keeps its picture whatever the tree does with the node.
    if (node->data(0, RoleImage).isValid() && ImageIndex(node) == 2) return;
    node->setData(0, RoleImage, image);
    node->setIcon(0, ImageList1[image]);
}

bool TDlgDirectory::Shown(const char* fullPath) const {
    return !(Request && Request->Filter && !Request->Filter(fullPath));
}
