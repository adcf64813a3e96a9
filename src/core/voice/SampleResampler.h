#pragma once

#include <span>
#include <vector>

namespace vanti {

// Converts a stream of mono samples from one rate to another by linear interpolation, piece by
// piece: the pieces join without a seam, as if the stream had come in one piece. For a device
// that does not record at 16 kHz; speech recognition and voice activity need little above
// 4 kHz, so no finer filter is spent on it.
class SampleResampler
{
public:
    SampleResampler(int inputRate, int outputRate);

    std::vector<float> push(std::span<const float> input);

private:
    double m_step;
    double m_position = 0; // of the next output sample, in input samples from this piece's start
    float m_last = 0;      // the last input sample of the previous piece (position -1)
};

} // namespace vanti
