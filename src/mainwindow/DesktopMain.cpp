// quillmark: the desktop program. The application object shows an exception
// that escapes an event handler instead of ending the program; the main
// window does everything else from its activation on. The drive table and
// the report font are set up first, as the command sets them up
// (StartProgram): a drive table that cannot be read, or a font named by
// QUILLMARK_FONT that cannot be read, is reported and the program ends
// before any window opens. SIGTERM, SIGHUP and SIGINT close the window as
// its close box does (DesktopSignals). With no drive table anywhere, drive C: is
// a directory of the user's own (DesktopDrives). --help and --version answer
// before any window or display is needed.
#include <QIcon>
#include <QString>
#include <cstdio>
#include <cstring>
#include <string>

#include "QuillmarkBuildInfo.h"
#include "mainwindow/DesktopDriveNote.h"
#include "mainwindow/DesktopDrives.h"
#include "engine/RunSetup.h"
#include "forms/Application.h"
#include "forms/MessageBox.h"
#include "mainwindow/CDlgMain.h"
#include "mainwindow/DesktopSignals.h"

namespace {

const char kHelp[] = "Usage: quillmark [Qt options]\n"
                     "\n"
                     "The desktop program of Quillmark: converts the report print files (*.md)\n"
                     "of an archive volume directory into one-page PDFs. Choose the volume with\n"
                     "the * button, set the switches (Limit, Save .mdf, Create CSV, PreDelete)\n"
                     "and press Start. quillmark-batch(1) runs the same conversion as a command.\n"
                     "The number beside the progress bar is the volume table's count of files\n"
                     "for the volume of the directory (V002001: 510309); the bar itself counts\n"
                     "to that number, or to the limit when that is smaller.\n"
                     "\n"
                     "Paths are Windows paths (C:\\KvExports\\V002001); on this host each drive\n"
                     "letter stands for a directory, as the drive table says. The table is read\n"
                     "from the first of: the environment variable QUILLMARK_DRIVES; the file\n"
                     "$XDG_CONFIG_HOME/quillmark/drives (~/.config/quillmark/drives); the file\n"
                     "/etc/quillmark/drives. A file that holds only comments is passed over; one\n"
                     "that cannot be read, that another user owns or can change, or an entry\n"
                     "that is wrong, stops the program with a message that names the file, the\n"
                     "line and the entry. With no table\n"
                     "anywhere, drive C: is the user's own directory\n"
                     "$XDG_DATA_HOME/quillmark/C (~/.local/share/quillmark/C), and the working\n"
                     "directory C:\\Corvane is made there at the first start (the status bar\n"
                     "says so; and while that drive holds no volume, every start says where it\n"
                     "is and how to map another folder as C: in the user's drives file).\n"
                     "\n"
                     "Options:\n"
                     "  --help       show this text and exit.\n"
                     "  --version    show the version and exit.\n"
                     "  Other options are those of every Qt program (-platform NAME, ...).\n"
                     "\n"
                     "Exit status:\n"
                     "  0    the window was closed\n"
                     "  2    the drive table or the report font (named by QUILLMARK_FONT, or\n"
                     "       found and damaged) cannot be used, or the user's drive C: cannot be\n"
                     "       made; nothing was started\n";

// Says why the program cannot start, on standard error and in a message box;
// the exit status.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "quillmark: %s\n", why.c_str());
    FormsMessageBox(TApplication::Title(), QString::fromStdString(why), QMessageBox::Critical);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quillmark %s\n", QuillmarkVersion);
            return 0;
        }
    }
    TApplication application(argc, argv);
    application.setWindowIcon(QIcon::fromTheme(QStringLiteral("quillmark")));
    application.setDesktopFileName(QStringLiteral("quillmark"));

    std::string startNote;
#ifndef _WIN32
    // With no drive table anywhere, C: is the user's own directory.
    const DesktopDrives own = UseDesktopDrives();
    if (!own.Error.empty()) return Refuse(own.Error);
    // Said once a start: what was made, and while the user's own C: holds
    // no volume, where it is and how to map another folder.
    startNote = DesktopDriveNote(own.Note);
#endif
    // The drive table and the report font, said before any window opens.
    const SetupResult program = StartProgram(std::string());
    if (program.Refused) return Refuse(program.Why);
    if (!program.Warning.empty())
        std::fprintf(stderr, "quillmark: warning: %s\n", program.Warning.c_str());

    TDlgMain window;
    window.SetStartNote(startNote);
    window.SetFontWarning(program.Warning);
    // A logout or shutdown closes the window as its close box does: a run
    // stops after the file in progress and lets go of its locks.
    InstallStopSignals();
    window.show();
    return application.exec();
}
