#pragma once

#include <QColor>
#include <QFuture>
#include <QList>
#include <QObject>
#include <array>

namespace vanti {

class PreferenceStore;

// The process-wide stream of theme seed colours. Like a broadcast stream it has no memory:
// listeners read the present colour first and then follow changes.
class ThemeColorStream : public QObject
{
    Q_OBJECT
public:
    static ThemeColorStream &instance();

Q_SIGNALS:
    void themeColorChanged(const QColor &seed);
};

// The theme seed colour ("theme_color") and the short history of custom colours
// ("history_colors"). Cheap to make: it holds only the preference store it works over.
class ThemeService
{
public:
    static constexpr QRgb kDefaultColor = 0xFFD4AF37;
    static constexpr std::array<QRgb, 6> presetColors = {0xFFD4AF37, 0xFF6750A4, 0xFF16A34A,
                                                         0xFFE11D48, 0xFF0EA5E9, 0xFFF59E0B};
    static constexpr int kMaxHistory = 3;

    explicit ThemeService(PreferenceStore &prefs);

    // The stored seed colour, or the default when none is stored; throws VantiError when the
    // stored value is not a colour.
    QColor getThemeColor() const;
    // The colour is stored at once and written with the preference store's next batch; the
    // future completes with false, the previous colour back in its place, when it could not
    // be written.
    QFuture<bool> saveThemeColor(const QColor &color);
    static void notifyThemeColorChanged(const QColor &color);
    static ThemeColorStream &themeColorStream() { return ThemeColorStream::instance(); }

    // Moves a custom colour to the front of the history (presets are not kept), at most three.
    // Completes with false, with the previous history back, when it could not be written.
    QFuture<bool> addHistoryColor(const QColor &color);
    // The stored history in order; throws VantiError when an entry is not a decimal integer.
    QList<QColor> getHistoryColors() const;

private:
    PreferenceStore &m_prefs;
};

} // namespace vanti
