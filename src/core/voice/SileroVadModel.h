#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <span>

struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;

namespace vanti {

struct OnnxRuntime;

// The version-5 voice activity model on ONNX Runtime: the probability that a window of 512
// samples at 16 kHz holds speech. The model's recurrent state is carried from one window to
// the next until reset(). Not thread-safe: one thread uses it at a time.
class SileroVadModel
{
public:
    static constexpr int windowSamples = 512;
    static constexpr int stateValues = 2 * 1 * 128;

    // Loads the model file; throws VantiError when it cannot be loaded. Runs one thread of
    // inference, so that a detector takes one core at most.
    SileroVadModel(const OnnxRuntime &runtime, const QString &modelPath);
    ~SileroVadModel();
    SileroVadModel(const SileroVadModel &) = delete;
    SileroVadModel &operator=(const SileroVadModel &) = delete;

    // Forgets what the model heard before.
    void reset();
    // The speech probability of one window of windowSamples samples.
    float windowProbability(std::span<const float> window);
    // A frame of whole windows, in order with the state carried: the highest of their
    // probabilities.
    float frameProbability(std::span<const float> frame);

private:
    void release();

    const OnnxRuntime &m_runtime;
    OrtSession *m_session = nullptr;
    OrtMemoryInfo *m_memory = nullptr;
    std::array<float, windowSamples> m_input{};
    std::array<float, stateValues> m_state{};
    std::array<float, stateValues> m_nextState{};
    float m_output = 0;
    int64_t m_rate = 16000;
    // Tensors over the buffers above, made once: input, state, sr, output, stateN.
    std::array<OrtValue *, 5> m_values{};
};

} // namespace vanti
