// The new directory dialog: asks for the name of a directory to make below a
// base path and shows the full path while the name is typed. The directory
// browser makes the directory when the dialog closes with Create.
#pragma once
#include <QDialog>
#include <QString>
#include <string>
#include "ui_CCreateDir.h"

enum { CREATE_DLG_BASE_PATH_SIZE = 256 };

class TCreateDlg : public QDialog, public Ui::TCreateDlg {
    Q_OBJECT
  public:
    explicit TCreateDlg(QWidget* owner = nullptr);

    // Copies path into BasePath; false (and BasePath unchanged) when it does
    // not fit, so that a cut path can never be shown or made.
    bool SetBasePath(const char* path);
    // The full path shown in LabPath: base path, a backslash and the name.
    QString NewPath() const;
    // The same path as the program's 8-bit text, with the base path's bytes
    // as they were given (a name that is no valid text in the host's
    // character set shows only approximately in LabPath).
    std::string NewAnsiPath() const;

    // Sizes the window to the room its screen has.
    void setVisible(bool visible) override;

    void FormShow();
    void EditDirChange();

    char BasePath[CREATE_DLG_BASE_PATH_SIZE] = {};
    QString Name;

  protected:
    void showEvent(QShowEvent* event) override;
};
