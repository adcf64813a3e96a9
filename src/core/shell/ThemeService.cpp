/*
 * Reads and writes the theme seed colour and the recent custom colours in the preference store, as
 * unsigned 32-bit ARGB numbers. Both save paths read the old value first and hand it to
 * writeOrRestore together with the new one and a setter. Saving does not tell listeners: a caller
 * that wants them to follow also calls notifyThemeColorChanged, which emits on the process-wide
 * stream.
 */
#include "core/shell/ThemeService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceRollback.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"

#include <algorithm>

namespace vanti {

namespace {
const QString kThemeColor = QStringLiteral("theme_color");
const QString kHistoryColors = QStringLiteral("history_colors");
} // namespace

ThemeColorStream &ThemeColorStream::instance()
{
    static ThemeColorStream stream;
    return stream;
}

ThemeService::ThemeService(PreferenceStore &prefs) : m_prefs(prefs) {}

QColor ThemeService::getThemeColor() const
{
    // getInt gives nothing for a missing key and also for a value it cannot read as an integer;
    // contains tells the two apart, so a damaged value throws instead of passing for the default.
    const auto stored = m_prefs.getInt(kThemeColor);
    if (!stored) {
        if (m_prefs.contains(kThemeColor))
            throw VantiError(T::pick("主题颜色的值无效", "The stored theme colour is not a colour"));
        return QColor::fromRgba(kDefaultColor);
    }
    return QColor::fromRgba(QRgb(quint32(*stored)));
}

QFuture<bool> ThemeService::saveThemeColor(const QColor &color)
{
    return writeOrRestore(m_prefs, kThemeColor, m_prefs.getInt(kThemeColor),
                          qint64(quint32(color.rgba())),
                          [prefs = &m_prefs](qint64 v) { return prefs->setIntLater(kThemeColor, v); });
}

void ThemeService::notifyThemeColorChanged(const QColor &color)
{
    Q_EMIT ThemeColorStream::instance().themeColorChanged(color);
}

QFuture<bool> ThemeService::addHistoryColor(const QColor &color)
{
    const QRgb argb = color.rgba();
    // Alpha counts in the comparison, so a half-transparent preset is kept as a custom colour.
    if (std::find(presetColors.begin(), presetColors.end(), argb) != presetColors.end())
        return QtFuture::makeReadyFuture(true);
    const std::optional<QStringList> previous = m_prefs.getStringList(kHistoryColors);
    QStringList history = previous.value_or(QStringList());
    const QString entry = QString::number(quint32(argb));
    // Removing before prepending keeps an entry from appearing twice: A, B, C with B chosen again
    // gives B, A, C, while a new D gives D, A, B.
    history.removeAll(entry);
    history.prepend(entry);
    while (history.size() > kMaxHistory)
        history.removeLast();
    return writeOrRestore(m_prefs, kHistoryColors, previous, history,
                          [prefs = &m_prefs](const QStringList &v) {
                              return prefs->setStringListLater(kHistoryColors, v);
                          });
}

QList<QColor> ThemeService::getHistoryColors() const
{
    QList<QColor> colors;
    const QStringList history = m_prefs.getStringList(kHistoryColors).value_or(QStringList());
    for (const QString &entry : history) {
        bool ok = false;
        const qlonglong value = entry.toLongLong(&ok);
        if (!ok)
            throw VantiError(T::pick("颜色历史中有无效的值: ", "Invalid colour in history: ") +
                             entry);
        colors.append(QColor::fromRgba(QRgb(quint32(value))));
    }
    return colors;
}

} // namespace vanti
