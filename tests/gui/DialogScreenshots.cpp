// Pictures of the directory browser and the new directory dialog as an
// operator sees them, for the documentation and for checking the layout by
// eye. Drive C: is a small sample tree in a temporary directory.
//
//   QT_QPA_PLATFORM=offscreen dialog_screenshots <output directory>
//
// writes browser-dialog.png, browser-dialog-listing.png (the browser while it
// lists a directory, with its Quit Expanding button) and create-dialog.png.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>
#include "dirbrowser/CCreateDir.h"
#include "dirbrowser/CDlgDirectory.h"
#include "forms/Application.h"
#include "os/Os.h"
#include "win32/Win32Drives.h"

namespace {

// Taken from inside the listing: the message step of ExpandNode is the one
// moment the operator sees the dialog while it lists.
TDlgDirectory* listingDialog = nullptr;
std::string listingFile;
bool listingSaved = false;

bool Save(QWidget& widget, const std::string& file);

void GrabWhileListing() {
    FormsProcessMessages();
    if (listingDialog && !listingSaved) listingSaved = Save(*listingDialog, listingFile);
}

bool Save(QWidget& widget, const std::string& file) {
    const QPixmap picture = widget.grab();
    if (!picture.save(QString::fromStdString(file))) {
        std::fprintf(stderr, "dialog_screenshots: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("%s (%dx%d)\n", file.c_str(), picture.width(), picture.height());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_screenshots <output directory>\n");
        return 2;
    }
    const std::string out = argv[1];
    TApplication app(argc, argv);

    char tmpl[] = "/tmp/quillmark-shots-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = tmpl;
    for (const char* dir :
         {"Corvane", "Exports/V002001", "Exports/V002002", "Exports/V002003", "Exports/V002001_PDF",
          "Exports/V002001_PDFUnknown", "REPORTS/2017", "Archive/Old", "Users/Operator"})
        std::filesystem::create_directories(root / dir);
    Win32ClearDrives();
    Win32MapDrive('C', root.string());
    Win32MapDrive('E', root.string(), W32_DRIVE_REMOTE);

    bool ok = true;
    {
        TDlgDirectory browser;
        browser.setWindowTitle(QStringLiteral("Select Meditech Data Directory"));
        browser.CurrentPath = "C:\\Exports\\V002001";
        browser.show();
        QCoreApplication::processEvents();
        ok = Save(browser, out + "/browser-dialog.png") && ok;

        listingDialog = &browser;
        listingFile = out + "/browser-dialog-listing.png";
        OsSetMessageHook(&GrabWhileListing);
        for (int i = 0; i < browser.Tv->topLevelItem(0)->childCount(); ++i) {
            QTreeWidgetItem* node = browser.Tv->topLevelItem(0)->child(i);
            if (node->text(0) == QStringLiteral("Archive")) browser.Tv->expandItem(node);
        }
        OsSetMessageHook(&FormsProcessMessages);
        listingDialog = nullptr;
        ok = listingSaved && ok;
    }
    {
        TCreateDlg create;
        create.SetBasePath("C:\\Exports");
        create.show();
        QCoreApplication::processEvents();
        ok = Save(create, out + "/create-dialog.png") && ok;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return ok ? 0 : 1;
}
