#include "core/voice/SpeechService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"

namespace vanti {

SpeechService::SpeechService(QObject *parent) : QObject(parent) {}

SpeechService::~SpeechService() = default;

QCoro::Task<void> SpeechService::speak(QString text, Record apiConfig, Record roleConfig,
                                       QString filterMode)
{
    Q_UNUSED(roleConfig);
    Q_UNUSED(filterMode);
    if (text.trimmed().isEmpty())
        co_return;
    if (json::getString(apiConfig, "speechModel").isEmpty())
        throw VantiError(T::pick("语音模型配置不完整", "Speech model config incomplete"));
    throw VantiError(T::pick("语音合成失败：", "Speech synthesis failed: ")
                     + T::pick("此版本尚不支持语音合成", "speech synthesis is not available in this version"));
}

bool SpeechService::isPlaying(const QString &text) const
{
    return m_playing && m_text == text;
}

QCoro::Task<void> SpeechService::stop()
{
    m_playing = false;
    m_text.clear();
    Q_EMIT playingStateChanged(false);
    co_return;
}

void SpeechService::dispose()
{
    m_playing = false;
    m_text.clear();
}

} // namespace vanti
