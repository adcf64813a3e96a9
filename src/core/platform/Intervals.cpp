/*
 * Keeps the intervals in force in one global that set() replaces whole; current() returns a
 * reference to it, so a held reference shows later changes.
 */
#include "core/platform/Intervals.h"

#include <algorithm>

namespace vanti {

namespace {
Intervals g_intervals;
} // namespace

// shortened() lists every field: a new interval must be added there too.
static_assert(sizeof(Intervals) == 19 * sizeof(int));

const Intervals &Intervals::current()
{
    return g_intervals;
}

void Intervals::set(const Intervals &intervals)
{
    g_intervals = intervals;
}

void Intervals::reset()
{
    g_intervals = Intervals{};
}

Intervals Intervals::shortened()
{
    // Starts from the defaults, not from the intervals in force, so repeated calls do not shrink
    // further: 2000 gives 40, and 33 divides to 0 and becomes 1.
    Intervals cut;
    for (int *ms :
         {&cut.infoToastMs, &cut.warningToastMs, &cut.errorToastMs, &cut.preferenceBatchMs,
          &cut.preferenceRetryMs, &cut.windowSaveMs, &cut.sliderSaveMs, &cut.streamWriteMs,
          &cut.streamFrameMs, &cut.motionMs, &cut.searchSlideMs, &cut.roleStripMs,
          &cut.greetingFadeMs, &cut.panelEntranceMs, &cut.spinnerDelayMs, &cut.importCloseMs, &cut.redrawPauseMs,
          &cut.settlePauseMs, &cut.sharedFileKeepMs})
        *ms = std::max(1, *ms / 50);
    return cut;
}

} // namespace vanti
