// The batch command's view: a terminal progress bar and the interrupt that
// ends a run after the file in progress, its totals still shown and logged.
#include "command/BatchView.h"

#include "os/OsShown.h"

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

} // namespace

void BatchInstallInterruptHandler() {
    // One-shot: a second interrupt ends the program the ordinary way.
#ifdef _WIN32
    // The Windows runtime resets a handler to the default before calling it.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#else
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A dropped terminal session ends the run as an interrupt does.
    sigaction(SIGHUP, &action, nullptr);
#endif
}

bool BatchInterruptPending() {
    return g_interrupted != 0;
}

BatchView::BatchView(bool showBar) : m_showBar(showBar) {}

void BatchView::StatusChanged(const std::string& text) {
    m_status = OsShownText(text);
    // Before the first file the bar carries the pre-delete messages.
    DrawBar(true);
}

void BatchView::RunStarted(int32_t expectedFiles) {
    m_max = expectedFiles;
    m_position = m_known = m_unknown = 0;
    m_running = true;
    m_started = std::chrono::steady_clock::now();
    DrawBar(true);
}

void BatchView::Progress(int32_t processed, int32_t known, int32_t unknown) {
    m_position = processed;
    m_known = known;
    m_unknown = unknown;
}

void BatchView::RunEnded(const RunResult& result, const RunState& state) {
    if (!m_running) return;
    DrawBar(true);
    if (m_barShown) std::fputc('\n', stderr);
    m_barShown = false;
    m_running = false;
}

void BatchView::RunRefused(const std::string& message, const std::string& advice,
                           bool operatorMustAct) {
    ClearBar();
    std::fprintf(stderr, "quillmark-batch: refused, nothing changed: %s\n",
                 OsShownText(message).c_str());
    if (!advice.empty()) std::fprintf(stderr, "quillmark-batch: %s\n", OsShownText(advice).c_str());
}

void BatchView::HandleInput() {
    if (g_interrupted && m_engine) {
        m_engine->RequestStop();
        g_interrupted = 0;
        if (m_showBar) ClearBar();
        std::fprintf(stderr, "quillmark-batch: interrupted, stopping after the file in progress\n");
    }
    DrawBar(false);
}

void BatchView::ClearBar() {
    if (m_barShown) std::fputs("\r\033[K", stderr);
    m_barShown = false;
}

void BatchView::DrawBar(bool force) {
    if (!m_showBar || !m_running) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < kRedrawEvery) return;
    m_lastDraw = now;

    const int32_t max = m_max > 0 ? m_max : 1;
    const int32_t shown = m_position < max ? m_position : max;
    const int filled = static_cast<int>(static_cast<int64_t>(shown) * kBarWidth / max);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[kBarWidth] = '\0';

    const double seconds = std::chrono::duration<double>(now - m_started).count();
    const double rate = seconds > 0.0 ? m_position / seconds : 0.0;
    std::fprintf(stderr, "\r[%s] %d/%d files, known %d, unknown %d, %.1f files/s", bar, m_position,
                 m_max, m_known, m_unknown, rate);
    if (m_position == 0 && !m_status.empty()) std::fprintf(stderr, "  %s", m_status.c_str());
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    m_barShown = true;
}
