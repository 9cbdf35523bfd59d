// The desktop program's answer to SIGTERM, SIGHUP and SIGINT (a logout, a
// shutdown, a closed terminal, Ctrl-C where it was started): every window is
// closed as the operator's close box closes it, so that a run under way (its
// pre-delete too) stops after the file in progress, logs its totals and that
// it was stopped, and lets go of its locks before the window goes.
#pragma once

// Arms the three signals for the application object, which must exist. Each
// call arms them once more; a second signal before then ends the program the
// ordinary way. On Windows, whose desktop sessions end through window
// messages that Qt turns into closes, nothing is armed.
void InstallStopSignals();
