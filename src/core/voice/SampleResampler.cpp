/*
 * Resamples by stepping a fractional read position through the input and blending the two
 * neighbouring samples. Position and last sample carry over between calls.
 */
#include "core/voice/SampleResampler.h"

#include <cmath>

namespace vanti {

SampleResampler::SampleResampler(int inputRate, int outputRate)
    : m_step(outputRate > 0 && inputRate > 0 ? double(inputRate) / double(outputRate) : 1.0)
{
}

std::vector<float> SampleResampler::push(std::span<const float> input)
{
    const auto count = static_cast<long>(input.size());
    std::vector<float> output;
    if (count == 0)
        return output;
    // At 48000 to 16000 the step is 3: four samples reserve 1 + 2 places.
    output.reserve(std::size_t(double(count) / m_step) + 2);
    while (true) {
        const auto index = static_cast<long>(std::floor(m_position));
        if (index + 1 >= count)
            break;
        const float a = index < 0 ? m_last : input[std::size_t(index)];
        const float b = input[std::size_t(index + 1)];
        output.push_back(a + (b - a) * float(m_position - double(index)));
        m_position += m_step;
    }
    // In that example position 0 yields a sample and 3 needs a fifth input, so -1 carries over and
    // m_last is read next.
    m_position -= double(count);
    m_last = input.back();
    return output;
}

} // namespace vanti
