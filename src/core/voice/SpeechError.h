#pragma once

#include "core/platform/VantiError.h"

#include <QString>

namespace vanti {

// A read-aloud that failed, worded once for the user: what failed (the speech model setting,
// the synthesis, or the playback of audio that was synthesised) and why, in the user's
// language. The text is whole; a page shows it as it is.
class SpeechError : public VantiError
{
public:
    enum class Step {
        Setting,   // the API config names no speech model
        Synthesis, // the request, the endpoint's answer, or audio that cannot be read
        Playback,  // the player or the sound output
    };

    SpeechError(Step step, const QString &text) : VantiError(text), m_step(step) {}
    Step step() const { return m_step; }

    // "Speech model config incomplete".
    static SpeechError missingModel();
    // "Speech synthesis failed: " and the reason.
    static SpeechError synthesis(const QString &reason);
    // "Audio playback failed: " and the reason.
    static SpeechError playback(const QString &reason);

private:
    Step m_step;
};

} // namespace vanti
