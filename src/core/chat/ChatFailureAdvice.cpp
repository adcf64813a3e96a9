/*
 * Turns the error text of a failed turn into the message for the user by searching it for known
 * phrases, cause by cause. The chat's key is read from its record, decides whether any advice is
 * given at all, and enters the message only in masked form.
 */
#include "core/chat/ChatFailureAdvice.h"

#include "core/ai/ContextRows.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"

#include <initializer_list>

namespace vanti {

namespace {

// A record that is no map, or one without an "api" map, gives an empty key, which message() treats
// as no key set.
QString apiKeyOf(const Record &chatRecord)
{
    if (!chatRecord.is_object())
        return {};
    const auto api = chatRecord.find("api");
    if (api == chatRecord.end() || !api->is_object())
        return {};
    return context_rows::textAt(*api, "apiKey");
}

// The patterns must be written in lower case, since the text arrives lowered and the comparison is
// case-sensitive.
bool containsAny(const QString &lowered, std::initializer_list<const char *> patterns)
{
    for (const char *pattern : patterns) {
        if (lowered.contains(QLatin1String(pattern)))
            return true;
    }
    return false;
}

} // namespace

QString ChatFailureAdvice::maskedKey(const Record &chatRecord)
{
    return maskSecret(apiKeyOf(chatRecord));
}

QString ChatFailureAdvice::message(const QString &errorText, const QString &prefix,
                                   const Record &chatRecord)
{
    // Comes before any look at the error, so a chat without a key gets this notice whatever went
    // wrong.
    if (apiKeyOf(chatRecord).isEmpty())
        return T::pick("请先到「设置」→「API设置」处左滑设置卡片填写API密钥",
                       "Please set API key before using");
    // The likely causes, tried in this order; each advice is followed by the error as it was.
    struct Cause
    {
        std::initializer_list<const char *> patterns;
        const char *zh;
        const char *en;
    };
    // The first matching row wins, so order matters: "Connection error: rate limit" matches both
    // the quota and the network row and gets the quota advice. A new row belongs above those whose
    // broader patterns would catch its errors.
    static const Cause causes[] = {
        {{"invalid token", "invalid api key", "invalid key", "authentication failed",
          "unauthorized", "401", "incorrect api key", "wrong api key"},
         "可能原因：API密钥（%1...）无效，请核查密钥是否正确或已失效   ",
         "Possible reason: API key (%1...) is invalid, please check if the key is correct or "
         "has expired "},
        {{"quota exceeded", "insufficient quota", "billing", "rate limit",
          "exceeded your current quota", "maximum monthly", "account balance", "credit"},
         "可能原因：账户额度不足或者请求超过频次限制，请检查账户余额或充值后再试 ",
         "Possible reason: account balance insufficient or request frequency limit exceeded, "
         "please check account balance or recharge and try again "},
        {{"connection", "timeout", "network", "socket", "could not resolve host", "connect",
          "timed out", "connection terminated"},
         "可能原因：网络连接问题，请检查您的网络状态后重试 ",
         "Possible reason: network connection problem, please check your network status and "
         "try again "},
        {{"model not found", "invalid model", "unsupported model", "model overloaded",
          "currently overloaded"},
         "可能原因：模型调用错误，当前选择的模型可能不可用或过载 ",
         "Possible reason: model call error, the current selected model may be unavailable or "
         "overloaded "},
    };
    const QString key = maskedKey(chatRecord);
    const QString lowered = errorText.toLower();
    for (const Cause &cause : causes) {
        if (containsAny(lowered, cause.patterns)) {
            QString advice = T::pick(cause.zh, cause.en);
            // Filled in before the error is appended, so a "%1" inside the error text stays as it
            // is. Advice without the placeholder is unaffected.
            advice.replace(QStringLiteral("%1"), key);
            return advice + errorText;
        }
    }
    // With prefix "Send message failed", masked key "ab" and error "Boom" this reads "Send message
    // failed (API Key: ab...): Boom".
    return prefix + QStringLiteral(" (API Key: ") + key + QStringLiteral("...): ") + errorText;
}

} // namespace vanti
