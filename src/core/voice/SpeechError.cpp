/*
 * Builds the three kinds of read-aloud failure, pairing the failed step with its finished,
 * localised text. Setting and synthesis failures share SpeechRequest's prefix, while playback has
 * its own, so callers pass the bare reason.
 */
#include "core/voice/SpeechError.h"

#include "core/platform/Bilingual.h"
#include "core/voice/SpeechRequest.h"

namespace vanti {

SpeechError SpeechError::missingModel()
{
    return SpeechError(Step::Setting,
                       SpeechRequest::failurePrefix()
                           + T::pick("语音模型配置不完整", "Speech model config incomplete"));
}

SpeechError SpeechError::synthesis(const QString &reason)
{
    return SpeechError(Step::Synthesis, SpeechRequest::failurePrefix() + reason);
}

SpeechError SpeechError::playback(const QString &reason)
{
    return SpeechError(Step::Playback, T::pick("音频播放失败: ", "Audio playback failed: ") + reason);
}

} // namespace vanti
