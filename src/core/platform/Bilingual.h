#pragma once

#include <QString>

namespace vanti {

// Picks the Chinese or the English text of a pair by the current localisation. The language
// rule is set by the locale service; until then the system's language decides.
//   T::pick("保存", "Save")
struct T
{
    static QString pick(const char *zh, const char *en);
    static QString pick(const QString &zh, const QString &en);
    static bool isChinese();
    static void setChinese(bool chinese);
    // Whether a language code ("zh", "zh_CN", "en", ...) counts as Chinese.
    static bool isChineseCode(const QString &languageCode);
};

} // namespace vanti
