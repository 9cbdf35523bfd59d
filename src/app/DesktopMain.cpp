// quillmark: the desktop program. The application object shows an exception
// that escapes an event handler instead of ending the program; the main
// window does everything else from its activation on.
#include "forms/Application.h"
#include "mainwindow/CDlgMain.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TDlgMain window;
    window.show();
    return application.exec();
}
