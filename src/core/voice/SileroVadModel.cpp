/*
 * Runs a voice activity model through the ONNX Runtime C API, one window of samples at a time. The
 * constructor builds the session and wraps the object's own buffers as tensors, so each inference
 * only fills the input and reads the output in place. The model's recurrent state is copied
 * forward after every window, which makes results depend on call order; reset() starts a new
 * stream.
 */
#include "core/voice/SileroVadModel.h"

#include "core/platform/VantiError.h"
#include "core/voice/OnnxRuntimeLoader.h"

#include <QFile>
#include <algorithm>
#include <onnxruntime_c_api.h>

namespace vanti {

namespace {

// Takes the status's message and releases it; throws when there was a failure.
void check(const OrtApi *api, OrtStatus *status, const char *what)
{
    if (!status)
        return;
    // fromUtf8 copies the text, which belongs to the status released next.
    const QString message = QString::fromUtf8(api->GetErrorMessage(status));
    api->ReleaseStatus(status);
    throw VantiError(QStringLiteral("ONNX Runtime %1 failed: %2").arg(QLatin1String(what), message));
}

// Frees the session options however the constructor is left, including when check() throws.
struct OptionsGuard
{
    const OrtApi *api;
    OrtSessionOptions *options = nullptr;
    ~OptionsGuard()
    {
        if (options)
            api->ReleaseSessionOptions(options);
    }
};

} // namespace

SileroVadModel::SileroVadModel(const OnnxRuntime &runtime, const QString &modelPath)
    : m_runtime(runtime)
{
    const OrtApi *api = runtime.api;
    if (!QFile::exists(modelPath))
        throw VantiError(QStringLiteral("Voice activity model missing: ") + modelPath);
    OptionsGuard options{api};
    check(api, api->CreateSessionOptions(&options.options), "session options");
    check(api, api->SetIntraOpNumThreads(options.options, 1), "thread settings");
    check(api, api->SetInterOpNumThreads(options.options, 1), "thread settings");
    check(api, api->SetSessionExecutionMode(options.options, ORT_SEQUENTIAL), "execution mode");
    check(api, api->SetSessionGraphOptimizationLevel(options.options, ORT_ENABLE_ALL), "optimisation");
    check(api, api->CreateSession(runtime.env, QFile::encodeName(modelPath).constData(),
                                  options.options, &m_session),
          "loading the voice activity model");
    // A destructor does not run for an object whose constructor throws, so what was acquired so
    // far is released here by hand.
    try {
        check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &m_memory),
              "memory info");
        const int64_t inputShape[] = {1, windowSamples};
        const int64_t stateShape[] = {2, 1, 128};
        const int64_t rateShape[] = {1};
        const int64_t outputShape[] = {1, 1};
        // The tensors refer to the members' memory without copying it, so those buffers must keep
        // their address for as long as the tensors exist. The byte count has to cover the shape: 2
        // x 1 x 128 floats take 1024 bytes.
        const auto tensor = [&](void *data, std::size_t bytes, const int64_t *shape,
                                std::size_t rank, ONNXTensorElementDataType type, OrtValue **out) {
            check(api, api->CreateTensorWithDataAsOrtValue(m_memory, data, bytes, shape, rank, type, out),
                  "tensor");
        };
        tensor(m_input.data(), sizeof(m_input), inputShape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
               &m_values[0]);
        tensor(m_state.data(), sizeof(m_state), stateShape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
               &m_values[1]);
        tensor(&m_rate, sizeof(m_rate), rateShape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &m_values[2]);
        tensor(&m_output, sizeof(m_output), outputShape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
               &m_values[3]);
        tensor(m_nextState.data(), sizeof(m_nextState), stateShape, 3,
               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &m_values[4]);
    } catch (...) {
        release();
        throw;
    }
}

SileroVadModel::~SileroVadModel()
{
    release();
}

// Also serves a half-built object: null handles are skipped, and each one is cleared after
// release, so a second call does nothing.
void SileroVadModel::release()
{
    const OrtApi *api = m_runtime.api;
    for (OrtValue *&value : m_values) {
        if (value)
            api->ReleaseValue(value);
        value = nullptr;
    }
    if (m_memory)
        api->ReleaseMemoryInfo(m_memory);
    m_memory = nullptr;
    if (m_session)
        api->ReleaseSession(m_session);
    m_session = nullptr;
}

void SileroVadModel::reset()
{
    // The state tensor wraps this array, so the next run sees the zeros. m_nextState needs no
    // clearing, as a run writes it before it is read.
    m_state.fill(0.0F);
}

float SileroVadModel::windowProbability(std::span<const float> window)
{
    const OrtApi *api = m_runtime.api;
    // Samples beyond one window are ignored.
    std::copy_n(window.begin(), std::min<std::size_t>(window.size(), windowSamples), m_input.begin());
    // A short window is padded with silence; otherwise the tail of the previous window would still
    // be in the buffer.
    if (window.size() < windowSamples)
        std::fill(m_input.begin() + qsizetype(window.size()), m_input.end(), 0.0F);

    // Names and values are matched by position, so the order here must follow the arrays below.
    static const char *const inputNames[] = {"input", "state", "sr"};
    static const char *const outputNames[] = {"output", "stateN"};
    const OrtValue *inputs[] = {m_values[0], m_values[1], m_values[2]};
    OrtValue *outputs[] = {m_values[3], m_values[4]};
    check(api, api->Run(m_session, nullptr, inputNames, inputs, 3, outputNames, 2, outputs),
          "voice activity inference");
    // Copied rather than swapped, because each tensor is bound to its array. If the run throws,
    // this is not reached and the old state stays.
    m_state = m_nextState;
    return m_output;
}

// Gives the highest probability among the whole windows in the frame, each of which also advances
// the state. A frame of two and a half windows runs two and drops the rest; one shorter than a
// window runs none and gives 0.
float SileroVadModel::frameProbability(std::span<const float> frame)
{
    float highest = 0;
    for (std::size_t at = 0; at + windowSamples <= frame.size(); at += windowSamples)
        highest = std::max(highest, windowProbability(frame.subspan(at, windowSamples)));
    return highest;
}

} // namespace vanti
