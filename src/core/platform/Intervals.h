#pragma once

namespace vanti {

// How long the app's own timers wait, in milliseconds: how long a toast stays, how long a
// burst of changes is held back before it is written, how long a motion runs, how long a
// page pauses before a step the user sees. Every such timer reads its interval here instead
// of keeping a number of its own, so that tests shorten them all in one place
// (tests/support/ScopedIntervals.h) and then wait for the state that follows, never for a time.
//
// A timer reads its interval when it starts and an animation when it is built, so a change
// reaches what starts after it. Periodic repaint ticks (spinners, the chat's typing dots)
// have no end that anything waits for and keep their own rates.
struct Intervals
{
    // How long a toast stays on screen.
    int infoToastMs = 2000;
    int warningToastMs = 3000;
    int errorToastMs = 3000;

    // Changes held back so that a burst of them costs one write.
    int preferenceBatchMs = 500;  // the preference store's batched writes
    int preferenceRetryMs = 5000; // a failed batch tried again: a full disk does not heal at once
    int windowSaveMs = 300;       // the window's bounds, once the user stops moving or resizing it
    int sliderSaveMs = 500;       // a settings slider's value, once the user stops moving it
    int streamWriteMs = 33;       // a streamed reply into its stored message, at most this often
    int streamFrameMs = 16;       // streamed text onto the screen, once per frame

    // Motion.
    int motionMs = 300;       // panels that grow or shrink, fades, smooth scrolls
    int searchSlideMs = 200;  // a search bar opening or closing
    int roleStripMs = 180;    // the group room's role strip opening or closing
    int greetingFadeMs = 400; // the greeting panel fading in or out
    int panelEntranceMs = 200; // the floating panel scaling and fading in when first opened

    // Pauses before a step the user sees.
    int spinnerDelayMs = 150; // a load shows its spinner only once it has taken this long
    int importCloseMs = 300;  // the character page closes this long after an import starts
    int redrawPauseMs = 300;  // a page laid out or drawn again (controls hidden) before a step
    int settlePauseMs = 100;  // a short settle before a scroll to the end or a share
    int sharedFileKeepMs = 5000; // a temporary file handed to a share, removed after this long

    // The intervals in force (the defaults above unless a test changed them).
    static const Intervals &current();
    static void set(const Intervals &intervals);
    static void reset();

    // Every interval cut to a fiftieth, at least 1 ms: the order between them is kept (a
    // toast still outlives a motion), only the waiting goes.
    static Intervals shortened();
};

} // namespace vanti
