#pragma once

#include "core/voice/VadSettings.h"

#include <deque>
#include <span>
#include <vector>

namespace vanti {

// Turns frames and their speech probabilities into speech segments. A segment opens at a
// speech frame, with up to preSpeechPadFrames frames before it; it counts as speech once it
// holds minSpeechFrames speech frames, and closes after redemptionFrames non-speech frames in a
// row. A closed segment without enough speech is a misfire and vanishes.
class SpeechSegmenter
{
public:
    struct Step
    {
        bool speechStarted = false;  // the open segment just reached the speech minimum
        std::vector<float> segment;  // the samples of a segment that just ended (else empty)
    };

    explicit SpeechSegmenter(VadSettings settings = {});

    const VadSettings &settings() const { return m_settings; }
    void reset();
    Step push(std::span<const float> frame, float probability);
    // Ends the open segment: its samples when it holds enough speech, else nothing.
    std::vector<float> flush();
    bool inSegment() const { return m_inSegment; }
    bool speaking() const { return m_inSegment && m_speechFrames >= m_settings.minSpeechFrames; }

private:
    std::vector<float> close();

    VadSettings m_settings;
    std::deque<std::vector<float>> m_pad;
    std::vector<float> m_segment;
    bool m_inSegment = false;
    int m_speechFrames = 0;
    int m_silentFrames = 0;
};

} // namespace vanti
