// The stop signals of the desktop program (see DesktopSignals.h). A signal
// handler may do next to nothing, so it writes one byte into a pipe; the
// pipe's reader is watched by the event loop, which the run lets through
// after every file and every few deletions, and closes the windows there.
#include "mainwindow/DesktopSignals.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    const ssize_t written = write(g_stopPipe[1], &byte, 1);
    (void)written; // a full pipe holds a stop already
    errno = saved;
}

} // namespace

void InstallStopSignals() {
    if (g_stopPipe[0] < 0) {
        if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
            char bytes[64];
            while (read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
            }
            // The main window, during a run, stays until the run has ended.
            QApplication::closeAllWindows();
        });
    }
    // One-shot, as the command's: a second signal ends the program at once.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

#else

void InstallStopSignals() {}

#endif
