#pragma once

#include <QString>

namespace vanti {

// The public API endpoints of the providers the app knows. One place, so that the factory's
// defaults and the provider presets agree.
namespace ProviderEndpoints {

inline QString openai() { return QStringLiteral("https://api.openai.com/v1"); }
inline QString gemini() { return QStringLiteral("https://generativelanguage.googleapis.com/v1beta"); }
inline QString claude() { return QStringLiteral("https://api.anthropic.com/v1"); }
inline QString coze() { return QStringLiteral("https://api.coze.cn/v3"); }
inline QString siliconflow() { return QStringLiteral("https://api.siliconflow.cn/v1"); }
inline QString deepseek() { return QStringLiteral("https://api.deepseek.com/v1"); }
inline QString volcengine() { return QStringLiteral("https://ark.cn-beijing.volces.com/api/v3"); }
inline QString openrouter() { return QStringLiteral("https://openrouter.ai/api/v1"); }

} // namespace ProviderEndpoints
} // namespace vanti
