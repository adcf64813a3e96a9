#include "core/platform/Bilingual.h"

#include <QLocale>
#include <atomic>

namespace vanti {

namespace {
// -1: not decided yet, follow the system locale.
std::atomic<int> g_chinese{-1};
} // namespace

bool T::isChineseCode(const QString &languageCode)
{
    return languageCode.section(u'_', 0, 0).section(u'-', 0, 0).compare(u"zh", Qt::CaseInsensitive) == 0;
}

bool T::isChinese()
{
    const int v = g_chinese.load();
    if (v >= 0)
        return v == 1;
    return QLocale::system().language() == QLocale::Chinese;
}

void T::setChinese(bool chinese)
{
    g_chinese.store(chinese ? 1 : 0);
}

QString T::pick(const char *zh, const char *en)
{
    return QString::fromUtf8(isChinese() ? zh : en);
}

QString T::pick(const QString &zh, const QString &en)
{
    return isChinese() ? zh : en;
}

} // namespace vanti
