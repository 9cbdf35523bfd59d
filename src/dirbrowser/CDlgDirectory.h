// The directory browser: a modal dialog that picks a directory (or, in file
// mode, a file) from a tree of the fixed and network drives. The tree opens
// along the start path and lists deeper levels only when they are expanded.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include "ui_CDlgDirectory.h"

class QKeyEvent;
class QTreeWidgetItem;

// Request of DlgDirectorySelect; the caller clears it, then fills what it needs.
struct DlgDirectoryParams {
    const char* Caption;                  // null: a caption by mode
    const char* StartPath;                // null or empty: the last directory, else "C:"
    char* Result;                         // receives the chosen path
    int32_t ResultSize;                   // size of Result in characters, terminator included
    const char* FileMask;                 // null: "*.*"
    uint32_t Mode;                        // 0 or 1: directories only; 2: directories and files
    uint8_t Options;                      // DLG_DIR_HIDE_SPACE, DLG_DIR_HIDE_CREATE
    uint32_t FreeSpace;                   // out: KiB free on the chosen path's drive
    bool (*Filter)(const char* fullPath); // false hides the entry; may be null
};

enum : uint8_t { DLG_DIR_HIDE_SPACE = 0x01, DLG_DIR_HIDE_CREATE = 0x02 };
enum : uint32_t { DLG_DIR_MODE_DIRS = 1, DLG_DIR_MODE_FILES = 2 };

// Shows the browser modally. 0: a path was chosen and written to Result.
// 1: unusable request. 43: the chosen path does not fit Result. Otherwise the
// Os code of the close: 13 after Cancel. Result is untouched unless 0.
int32_t DlgDirectorySelect(DlgDirectoryParams* params);

// The parent of the last chosen path, for the next call without a start path.
enum { DLG_LAST_DIRECTORY_SIZE = 517 };
extern char DlgLastDirectory[DLG_LAST_DIRECTORY_SIZE];

class TDlgDirectory : public QDialog, public Ui::TDlgDirectory {
    Q_OBJECT
  public:
    explicit TDlgDirectory(QWidget* owner = nullptr);
    ~TDlgDirectory() override;

    // Event handlers, named after their controls.
    void FormCreate();
    void FormShow();
    void FormActivate();
    void CbDrivesChange();
    void BtnUpClick();
    void TvClick();
    void TvDblClick();
    void TvChange();                  // the highlight moved (keyboard or mouse)
    bool TvKeyDown(QKeyEvent* event); // Enter and Space; true when taken
    void CbDrivesEnter();             // Enter in the Look In box
    void BtnOKClick();
    bool TvExpanding(QTreeWidgetItem* node); // false refuses the expansion
    void TvExpanded(QTreeWidgetItem* node);
    void TvCollapsed(QTreeWidgetItem* node);
    void BtnQuitExpandingClick();
    void BtnCancelClick();
    void BtnCreateClick();

    void LoadDrives();
    // Lists the tree along CurrentPath. anyCase (a path the operator typed):
    // a name on the way that no entry has as spelt is matched without regard
    // to letter case when exactly one entry matches so, and CurrentPath then
    // takes that entry's spelling; AmbiguousNames holds the entries when
    // more than one does.
    int32_t FillTree(bool anyCase = false);
    int ExpandNode(QTreeWidgetItem* node);
    void ApplySelection(QTreeWidgetItem* node);
    void ShowFreeSpace(const std::string& path);

    static std::string NodePath(const QTreeWidgetItem* node);
    static QString DisplayName(const char* name);
    static QString FreeSpaceText(uint64_t bytes);
    // The free space in KiB as the request's 32-bit field holds it.
    static uint32_t FreeSpaceKiB(uint64_t bytes);
    // The tree's image index of a node: 0 closed folder, 1 open folder, 2 document.
    static int ImageIndex(const QTreeWidgetItem* node);
    static bool IsPlaceholder(const QTreeWidgetItem* node);
    // The note under a directory whose listing Quit Expanding stopped.
    static bool IsStoppedNote(const QTreeWidgetItem* node);

    int32_t Status = 0;
    uint32_t Mode = DLG_DIR_MODE_DIRS;
    std::string CreatedPath;
    uint32_t DriveMask = 0;
    uint32_t FreeSpace = 0;
    char FreeSpaceDrive = 0;
    std::string FileMask;
    std::string CurrentPath;
    DlgDirectoryParams* Request = nullptr;
    QStringList AmbiguousNames;

    QIcon ImageList1[3];

    // Sizes the window to the room its screen has (see FitToScreen).
    void setVisible(bool visible) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // No larger than the screen's room, frame included; the design's size
    // where it fits.
    void FitToScreen();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const char* name, int image);
    void AddPlaceholder(QTreeWidgetItem* node);
    void AddStoppedNote(QTreeWidgetItem* node);
    void ShowWarning(const QString& text);
    void SetImage(QTreeWidgetItem* node, int image);
    void OnItemExpanded(QTreeWidgetItem* node);
    bool Shown(const char* fullPath) const;

    // The node whose path is CurrentPath (the last one ApplySelection ran
    // for), so that a new directory lands under the directory it was made in.
    QTreeWidgetItem* m_pathNode = nullptr;
    // True while ExpandNode lets messages through; user input other than
    // Quit Expanding is held back meanwhile.
    bool m_expanding = false;
};

// The dialog of the DlgDirectorySelect call in progress, null between calls.
extern TDlgDirectory* DlgDirectory;
