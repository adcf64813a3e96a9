/*
 * Builds a row of round colour buttons and carries a click through to the stored theme. refresh()
 * fills m_colors and makes one dot for each entry. A dot's click goes straight to chooseColor(),
 * while the picker button goes through pickColor(), which records the colour in the history first.
 * chooseColor() starts the save, announces the new colour without waiting for it, and takes it
 * back if the write fails.
 */
#include "ui/settings/ThemeColorRow.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/shell/ThemeService.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/DeferredDelete.h"
#include "ui/common/ShellTheme.h"
#include "ui/settings/SettingsHooks.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <utility>

namespace vanti::ui {

namespace {

QIcon dotIcon(const QBrush &fill, bool palette)
{
    // The pixmap has 40 x 40 device pixels but is drawn in 20 x 20 logical units, which keeps the
    // dot sharp on dense screens.
    const qreal dpr = 2.0;
    QPixmap pm(int(20 * dpr), int(20 * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 51), 2));
    p.setBrush(fill);
    // The 2 wide pen reaches 1 unit outside the 1..19 circle, so the ring ends exactly at the
    // icon's edge.
    p.drawEllipse(QRectF(1, 1, 18, 18));
    if (palette) {
        p.setPen(QPen(Qt::white, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 5, 10, 10));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(8.5, 6.5, 2, 2));
        p.drawEllipse(QRectF(6.5, 9, 2, 2));
    }
    return QIcon(pm);
}

} // namespace

ThemeColorRow::ThemeColorRow(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(30);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *strip = new QWidget(scroll);
    m_dots = new QHBoxLayout(strip);
    m_dots->setContentsMargins(0, 0, 0, 0);
    m_dots->setSpacing(8);
    scroll->setWidget(strip);
    row->addWidget(scroll, 1);

    // The centre is that of the 20 unit icon. The hues sit at 0, 0.2, 0.4, 0.6 and 0.8, and red
    // returns at 1.0 so the sweep closes without a seam.
    QConicalGradient sweep(10, 10, 0);
    const QList<QColor> hues = {Qt::red, Qt::yellow, Qt::green, Qt::blue, QColor(128, 0, 128)};
    for (int i = 0; i < hues.size(); ++i)
        sweep.setColorAt(i / 5.0, hues[i]);
    sweep.setColorAt(1.0, Qt::red);
    auto *picker = new QToolButton(this);
    picker->setObjectName(QStringLiteral("colorPickerButton"));
    picker->setIcon(dotIcon(QBrush(sweep), true));
    picker->setIconSize(QSize(20, 20));
    picker->setAutoRaise(true);
    picker->setToolTip(T::pick("选择颜色", "Select Color"));
    connect(picker, &QToolButton::clicked, this, &ThemeColorRow::pickColor);
    row->addWidget(picker);
    refresh();
}

QToolButton *ThemeColorRow::makeDot(const QColor &color)
{
    auto *dot = new QToolButton(m_dots->parentWidget());
    dot->setIcon(dotIcon(QBrush(color), false));
    dot->setIconSize(QSize(20, 20));
    dot->setAutoRaise(true);
    dot->setToolTip(color.name(QColor::HexRgb).toUpper());
    dot->setProperty("themeColor", color);
    connect(dot, &QToolButton::clicked, this, [this, color] { chooseColor(color); });
    return dot;
}

void ThemeColorRow::refresh()
{
    // The old dots go and m_colors is rebuilt in the same pass, so shownColors() keeps the order
    // of the dots on screen.
    clearLayoutSoon(m_dots);
    m_colors.clear();
    for (QRgb preset : ThemeService::presetColors)
        m_colors.append(QColor::fromRgba(preset));
    // If the history cannot be read, the row still shows the presets, which were added before.
    try {
        m_colors.append(ThemeService(PreferenceStore::instance()).getHistoryColors());
    } catch (const VantiError &e) {
        qCWarning(lcStorage) << "history colours unreadable:" << e.message();
    }
    for (const QColor &c : std::as_const(m_colors))
        m_dots->addWidget(makeDot(c));
    m_dots->addStretch(1);
}

namespace {
void reportUnsavedColour()
{
    ToastUtils::showError(T::pick("保存主题颜色失败", "Saving the theme colour failed"));
}

// Falls back to the default colour when the stored one cannot be read, so chooseColor() can always
// go on; a failed save then returns to that default.
QColor storedColour(const ThemeService &service)
{
    try {
        return service.getThemeColor();
    } catch (const std::exception &) {
        return QColor::fromRgba(ThemeService::kDefaultColor);
    }
}
} // namespace

void ThemeColorRow::chooseColor(const QColor &color)
{
    ThemeService service(PreferenceStore::instance());
    // Read before the save starts, as this is the colour a failed write goes back to.
    const QColor previous = storedColour(service);
    // A colour that cannot be kept is not shown either: the theme goes back. The row itself
    // may be gone by then (the page rebuilds on a change of theme): the user is told anyway.
    QPointer<ThemeColorRow> row(this);
    service.saveThemeColor(color).then([row, previous](bool written) {
        if (written)
            return;
        reportUnsavedColour();
        ThemeService::notifyThemeColorChanged(previous);
        if (row) {
            row->refresh();
            Q_EMIT row->themeChanged();
        }
    });
    ThemeService::notifyThemeColorChanged(color);
    // Last: a listener may rebuild the page this row is on.
    Q_EMIT themeChanged();
}

void ThemeColorRow::pickColor()
{
    const auto chosen = SettingsHooks::colorPicker()(window(), ShellTheme::scheme().primary,
                                                     T::pick("选择颜色", "Select Color"));
    // Without a choice nothing is written and the theme stays as it is.
    if (!chosen)
        return;
    ThemeService service(PreferenceStore::instance());
    afterWrite(service.addHistoryColor(*chosen), this, [](bool written) {
        if (!written)
            ToastUtils::showError(T::pick("保存颜色历史失败", "Saving the colour history failed"));
    });
    // The dots are renewed before chooseColor(), whose closing signal may lead to this row being
    // torn down; nothing may touch the row after that call.
    refresh();
    chooseColor(*chosen);
}

} // namespace vanti::ui
