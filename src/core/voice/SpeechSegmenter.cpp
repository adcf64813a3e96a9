/*
 * Groups audio frames into speech segments by their probabilities. push() keeps recent quiet
 * frames as padding, opens a segment at a speech frame and gathers samples until enough silence
 * has passed; close() then hands them over or drops them. Frames must arrive in order, and flush()
 * ends the last segment.
 */
#include "core/voice/SpeechSegmenter.h"

#include <algorithm>
#include <utility>

namespace vanti {

SpeechSegmenter::SpeechSegmenter(VadSettings settings) : m_settings(std::move(settings))
{
}

void SpeechSegmenter::reset()
{
    m_pad.clear();
    m_segment.clear();
    m_inSegment = false;
    m_speechFrames = 0;
    m_silentFrames = 0;
}

SpeechSegmenter::Step SpeechSegmenter::push(std::span<const float> frame, float probability)
{
    Step step;
    const bool speech = probability >= m_settings.positiveSpeechThreshold;
    // A probability between the two thresholds is neither speech nor silence: its frame is stored,
    // but the silence count neither grows nor restarts.
    const bool silence = probability < m_settings.negativeSpeechThreshold;
    if (!m_inSegment) {
        if (!speech) {
            if (m_settings.preSpeechPadFrames > 0) {
                m_pad.emplace_back(frame.begin(), frame.end());
                while (qsizetype(m_pad.size()) > m_settings.preSpeechPadFrames)
                    m_pad.pop_front();
            }
            return step;
        }
        m_inSegment = true;
        m_speechFrames = 0;
        m_silentFrames = 0;
        m_segment.clear();
        for (const auto &padFrame : m_pad)
            m_segment.insert(m_segment.end(), padFrame.begin(), padFrame.end());
        m_pad.clear();
    }
    m_segment.insert(m_segment.end(), frame.begin(), frame.end());
    if (speech) {
        m_silentFrames = 0;
        // Equality reports the start once per segment. The lower bound of 1 keeps that report when
        // the minimum is set to 0.
        if (++m_speechFrames == std::max(1, m_settings.minSpeechFrames))
            step.speechStarted = true;
    } else if (silence && ++m_silentFrames >= m_settings.redemptionFrames) {
        // The silent frames that led here are already part of the samples.
        step.segment = close();
    }
    return step;
}

std::vector<float> SpeechSegmenter::flush()
{
    return m_inSegment ? close() : std::vector<float>{};
}

std::vector<float> SpeechSegmenter::close()
{
    std::vector<float> segment;
    // Must precede reset(), which zeroes the count and clears the samples.
    if (m_speechFrames >= m_settings.minSpeechFrames)
        segment = std::move(m_segment);
    reset();
    return segment;
}

} // namespace vanti
