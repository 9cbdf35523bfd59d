// quillmark: the desktop program. The application object shows an exception
// that escapes an event handler instead of ending the program; the main
// window does everything else from its activation on. The report font is
// chosen first (QUILLMARK_FONT, ttfonts/ below the current directory, the
// installed data directory); a font named by QUILLMARK_FONT that cannot be
// read is reported and the program ends before any window opens, as does a
// drive table (QUILLMARK_DRIVES) that cannot be read.
#include <QIcon>
#include <QString>
#include <cstdio>

#include "engine/ReportFont.h"
#include "forms/Application.h"
#include "forms/MessageBox.h"
#include "mainwindow/CDlgMain.h"
#include "win32/Win32Drives.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.setWindowIcon(QIcon::fromTheme(QStringLiteral("quillmark")));
    application.setDesktopFileName(QStringLiteral("quillmark"));

#ifndef _WIN32
    // A drive table that cannot be read maps nothing: said before any window opens.
    const std::string drives = Win32DriveTableError();
    if (!drives.empty()) {
        std::fprintf(stderr, "quillmark: %s\n", drives.c_str());
        FormsMessageBox(TApplication::Title(), QString::fromStdString(drives),
                        QMessageBox::Critical);
        return 2;
    }
#endif
    const ReportFontChoice font = UseReportFont(std::string());
    if (font.source == ReportFontChoice::FAILED) {
        std::fprintf(stderr, "quillmark: %s\n", font.message.c_str());
        FormsMessageBox(TApplication::Title(), QString::fromStdString(font.message),
                        QMessageBox::Critical);
        return 2;
    }
    if (font.source == ReportFontChoice::NOT_FOUND)
        std::fprintf(stderr, "quillmark: warning: %s, so no PDF can be written\n",
                     font.message.c_str());

    TDlgMain window;
    window.show();
    return application.exec();
}
