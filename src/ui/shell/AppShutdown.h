#pragma once

namespace vanti::ui {

class MainWindow;

// What the app does once its event loop has ended (the window was closed): it ends promptly
// and loses nothing. The window's pages go first, as if each were closed: an open chat cuts
// the reply it is receiving (its connection closes at once) and stores the text received so
// far, drafts are stored, MCP clients say goodbye. Then the app waits for those stores and
// for the MCP servers' answers, each within its bound, never for a peer to finish its work,
// and the database writer ends.
class AppShutdown
{
public:
    AppShutdown() = delete;

    // The longest wait for the MCP servers to answer the end of their sessions.
    static constexpr int kGoodbyeWaitMs = 1000;
    // The longest wait for the stores that quitting started (the text of a cut reply): local
    // writes that normally take milliseconds; the bound only keeps a stuck disk from holding
    // the process.
    static constexpr int kWriteWaitMs = 5000;

    static void run(MainWindow &window, int goodbyeWaitMs = kGoodbyeWaitMs,
                    int writeWaitMs = kWriteWaitMs);
};

} // namespace vanti::ui
