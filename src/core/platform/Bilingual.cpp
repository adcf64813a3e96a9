#include "core/platform/Bilingual.h"

#include "core/platform/PickedText.h"

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <atomic>
#include <deque>
#include <utility>

namespace vanti {

namespace {
// -1: not decided yet, follow the system locale.
std::atomic<int> g_chinese{-1};

struct PickedPair
{
    QString zh;
    QString en;
};

// Every pair of constant texts picked so far, by the addresses of its two texts (a pair is
// written once at its place in the code, so there are as many as such places), and by the data
// of the strings handed out. The strings stay alive here, so the data of a string handed out
// stays its own: an equal text from elsewhere has other data. Picks come from any thread.
struct PickedPairs
{
    QMutex mutex;
    std::deque<PickedPair> pairs;
    QHash<std::pair<const char *, const char *>, const PickedPair *> byLiterals;
    QHash<const QChar *, const PickedPair *> byData;
};

PickedPairs &picked()
{
    static PickedPairs instance;
    return instance;
}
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
    const bool chinese = isChinese();
    PickedPairs &all = picked();
    QMutexLocker lock(&all.mutex);
    const PickedPair *&pair = all.byLiterals[{zh, en}];
    if (!pair) {
        pair = &all.pairs.emplace_back(PickedPair{QString::fromUtf8(zh), QString::fromUtf8(en)});
        // An empty text has no data of its own: it is never relabelled.
        for (const QString *text : {&pair->zh, &pair->en})
            if (!text->isEmpty())
                all.byData.insert(text->constData(), pair);
    }
    return chinese ? pair->zh : pair->en;
}

QString T::pick(const QString &zh, const QString &en)
{
    return isChinese() ? zh : en;
}

std::optional<QString> repickText(const QString &shown)
{
    if (shown.isEmpty())
        return std::nullopt;
    const bool chinese = T::isChinese();
    PickedPairs &all = picked();
    QMutexLocker lock(&all.mutex);
    const PickedPair *pair = all.byData.value(shown.constData());
    if (!pair)
        return std::nullopt;
    // The same data and length: the string handed out (a change to a shared string copies it).
    const QString &own = shown.constData() == pair->zh.constData() ? pair->zh : pair->en;
    if (own.size() != shown.size())
        return std::nullopt;
    return chinese ? pair->zh : pair->en;
}

} // namespace vanti
