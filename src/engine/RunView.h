// RunView: what a run tells its front end, one call for each event of the
// run. The main window and the batch command each implement what they show;
// everything else does nothing, so a view that shows only a status text
// writes only StatusChanged. What the run files, deletes and leaves goes to
// its sinks (RunSink.h), not to the view.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/RunResult.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"

class RunView {
  public:
    virtual ~RunView() = default;

    // The input directory is there, and its volume is expected to hold
    // `expectedFiles` files (0: the volume table does not know it).
    virtual void VolumeSized(int32_t expectedFiles) {}

    // The run has checked its input directory and volume and needs its
    // limit: `limit` comes in holding the settings' LimitValue, and a view
    // that holds the limit as text (the window's limit box) converts it
    // here. False when that is no integer: the view has shown why, and the
    // run ends without converting anything.
    virtual bool LimitWanted(int32_t& limit) { return true; }

    // The run passed its checks and is under way, `expectedFiles` files
    // expected (the limit's, when smaller). Pre-delete comes next.
    virtual void RunStarted(int32_t expectedFiles) {}

    // The run's status text ("Pre-deleting PDFs ... please wait!", the
    // totals at the end, a refusal); empty: none.
    virtual void StatusChanged(const std::string& text) {}

    // After every file, and once when the run starts: print files taken so
    // far, and reports filed as known and as unknown.
    virtual void Progress(int32_t processed, int32_t known, int32_t unknown) {}

    // The run was refused before it touched anything; `message` says why
    // (the status text has been set already), `advice` what the operator
    // can do about it ("" when the message says all), and the run holds no
    // lock any more. With operatorMustAct the operator has to put something
    // right first (the report font, the input directory's rights): the
    // window asks for attention.
    virtual void RunRefused(const std::string& message, const std::string& advice,
                            bool operatorMustAct) {}

    // A run that had started has ended; its totals are in `result` and
    // `state` (the counters, the longest line), its status text has been set.
    virtual void RunEnded(const RunResult& result, const RunState& state) {}

    // A point where the front end may handle pending input (after every
    // file, and around pre-delete): the window lets its messages through,
    // the command redraws its bar. A view that wants the run to end early
    // calls RunEngine::RequestStop from here (or from any handler run
    // meanwhile).
    virtual void HandleInput() {}
};
