/*
 * Turns one seed colour into the look of the application and draws its icons and logo from SVG
 * resources. apply() stores the seed and the scheme derived from it in two function-local statics,
 * then hands the application a style, a palette and a style sheet; scheme() and seed() read the
 * same statics. The icon functions render an SVG into a transparent pixmap and recolour it, and
 * icon() also keeps its results. The statics and the cache have no lock, so the calls belong on
 * the UI thread.
 */
#include "ui/common/ShellTheme.h"

#include "core/platform/Log.h"
#include "ui/common/AppStyle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QSvgRenderer>
#include <algorithm>

// Q_INIT_RESOURCE declares an external function where it is used, so it has to stand outside any
// namespace; inside vanti::ui the linker would look for the wrong name.
static void initShellResources()
{
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(common);
}

namespace vanti::ui {

namespace {

QColor &currentSeed()
{
    static QColor seed = QColor::fromRgba(0xFFD4AF37);
    return seed;
}

// Derived from the seed on the first call only. A later change of currentSeed() does not reach it,
// so apply() has to write both.
ColorScheme &currentScheme()
{
    static ColorScheme scheme = ColorScheme::darkFromSeed(currentSeed());
    return scheme;
}

void ensureResources()
{
    // The initialiser of a local static runs once, so callers can repeat this call at almost no
    // cost.
    static const bool done = [] {
        initShellResources();
        return true;
    }();
    Q_UNUSED(done);
}

QPalette paletteFor(const ColorScheme &s)
{
    QPalette p;
    // setColor without a group fills the active, inactive and disabled groups alike, so the
    // disabled colours further down have to come after these lines.
    p.setColor(QPalette::Window, s.surface);
    p.setColor(QPalette::WindowText, s.onSurface);
    p.setColor(QPalette::Base, s.surfaceContainer);
    p.setColor(QPalette::AlternateBase, s.surfaceContainerHigh);
    p.setColor(QPalette::Text, s.onSurface);
    p.setColor(QPalette::Button, s.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, s.onSurface);
    p.setColor(QPalette::BrightText, s.error);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, s.onPrimary);
    p.setColor(QPalette::ToolTipBase, s.surfaceContainerHigh);
    p.setColor(QPalette::ToolTipText, s.onSurface);
    p.setColor(QPalette::Link, s.primary);
    p.setColor(QPalette::LinkVisited, s.secondary);
    p.setColor(QPalette::PlaceholderText, s.outline);
    p.setColor(QPalette::Light, s.surfaceContainerHigh.lighter(130));
    p.setColor(QPalette::Midlight, s.surfaceContainerHigh);
    p.setColor(QPalette::Mid, s.outlineVariant);
    p.setColor(QPalette::Dark, s.surface.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    QColor disabled = s.onSurface;
    // 0.38 of 255 rounds to 97, the alpha that styleRulesFor uses for disabled text, so palette
    // and style sheet agree.
    disabled.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// Style sheet notation with alpha from 0 to 255. QColor::name() writes only #rrggbb, so a
// translucent colour has to go through here: white with 97 gives rgba(255,255,255,97).
QString rgba(const QColor &c, int alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// The rules every window shares, so that no dialog or page falls back to the platform's grey
// buttons, boxes and menus. Widgets that draw themselves (cards, switches, the bottom bar) set
// their own rules on top.
QString styleRulesFor(const ColorScheme &s)
{
    // A button that destroys data is plainly red, whatever the theme: the dark theme's error
    // colour is a pale pink that reads as just another button.
    static const QColor kDestructiveRed(0xC6, 0x28, 0x28);
    const QString dis = rgba(s.onSurface, 97);
    // Input fields draw their enabled border as an underline in grey at 30 % opacity, rounded
    // on the two upper corners.
    const QString underline = QStringLiteral("rgba(128,128,128,77)");
    // Each block of rules numbers its own placeholders from %1, and a number may occur several
    // times: %3, the primary colour, is both the selection's background and the focus underline
    // here.
    QString rules =
        QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit {"
                       " border: none; border-bottom: 1px solid %1;"
                       " border-top-left-radius: 4px; border-top-right-radius: 4px;"
                       " background: %2; padding: 4px; selection-background-color: %3;"
                       " selection-color: %4; }"
                       "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {"
                       " border-bottom: 2px solid %3; }"
                       "QLineEdit:read-only, QPlainTextEdit[readOnly=\"true\"] { background: %5; }")
            .arg(underline, s.surfaceContainer.name(), s.primary.name(), s.onPrimary.name(),
                 s.surface.name());
    // The first arg() call fills %1 to %9 and leaves %10 and %11 for the second. The primary,
    // destructive and link looks hang on dynamic properties, which have to be set before the
    // button is polished or be followed by a new polish. A property counts as much as a state in a
    // selector and the later rule wins, so [primary] overrides the plain :hover and needs a hover
    // rule of its own.
    rules += QStringLiteral(
                 "QPushButton { background: %1; color: %2; border: 1px solid %3;"
                 " border-radius: 10px; padding: 7px 16px; }"
                 "QPushButton:hover { background: %4; }"
                 "QPushButton:pressed { background: %5; }"
                 "QPushButton:focus { border-color: %6; }"
                 "QPushButton:disabled { color: %7; background: %5; }"
                 "QPushButton[primary=\"true\"] { background: %6; color: %8; border: none;"
                 " font-weight: bold; }"
                 "QPushButton[primary=\"true\"]:hover { background: %9; }"
                 "QPushButton[primary=\"true\"]:disabled { background: %3; color: %7; }"
                 "QPushButton[destructive=\"true\"] { background: %10; color: white; border: none;"
                 " font-weight: bold; }"
                 "QPushButton[destructive=\"true\"]:hover { background: %11; }"
                 "QPushButton[link=\"true\"] { background: transparent; border: none; color: %6;"
                 " padding: 4px 6px; text-decoration: underline; }")
                 .arg(s.surfaceContainerHigh.name(), s.onSurface.name(), s.outlineVariant.name(),
                      s.surfaceContainerHigh.lighter(125).name(), s.surfaceContainer.name(),
                      s.primary.name(), dis, s.onPrimary.name(), s.primary.lighter(112).name())
                 .arg(kDestructiveRed.name(), kDestructiveRed.lighter(115).name());
    // Hover and pressed are the text colour at alpha 20 and 36 of 255 (about 8 % and 14 %), so
    // they tint whatever background lies under the button.
    rules += QStringLiteral(
                 "QToolButton { background: transparent; color: %1; border: 1px solid transparent;"
                 " border-radius: 8px; padding: 4px; }"
                 "QToolButton:hover { background: %2; }"
                 "QToolButton:pressed, QToolButton:checked { background: %3; }"
                 "QToolButton:focus { background: %2; }"
                 "QToolButton:disabled { color: %4; }"
                 "QToolButton::menu-indicator { image: none; width: 0; }")
                 .arg(s.onSurface.name(), rgba(s.onSurface, 20), rgba(s.onSurface, 36), dis);
    rules += QStringLiteral(
                 "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                 " padding: 6px 12px; }"
                 "QComboBox:focus { border-color: %4; }"
                 "QComboBox:disabled { color: %5; }"
                 "QComboBox::drop-down { border: none; width: 30px; }"
                 "QComboBox::down-arrow { image: url(:/common/assets/icons/chevron-down.svg);"
                 " width: 16px; height: 16px; }"
                 "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
                 " selection-background-color: %6; selection-color: %7; outline: none; }")
                 .arg(s.surfaceContainerHigh.name(), s.onSurface.name(), s.outlineVariant.name(),
                      s.primary.name(), dis, s.secondaryContainer.name(),
                      s.onSecondaryContainer.name());
    // A selected menu item uses the same container pair as the selected rows of combo boxes and
    // lists, so a change to one should be made in all three.
    rules += QStringLiteral(
                 "QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }"
                 "QMenu::item { padding: 7px 24px 7px 12px; border-radius: 6px; }"
                 "QMenu::item:selected { background: %4; color: %5; }"
                 "QMenu::item:disabled { color: %6; }"
                 "QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }"
                 "QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 4px 6px; }")
                 .arg(s.surfaceContainerHigh.name(), s.onSurface.name(), s.outlineVariant.name(),
                      s.secondaryContainer.name(), s.onSecondaryContainer.name(), dis);
    // The tabs keep a transparent 2px bottom border while not selected, so that selecting one only
    // colours it and does not move the text.
    rules +=
        QStringLiteral(
            "QListView, QListWidget { background: %1; color: %2; border: 1px solid %3;"
            " border-radius: 10px; padding: 4px; outline: none; }"
            "QListView::item { padding: 6px 8px; border-radius: 6px; }"
            "QListView::item:hover { background: %4; }"
            "QListView::item:selected { background: %5; color: %6; }"
            // Check boxes of list rows: the platform's dark box vanished on the dark list.
            "QListView::indicator { width: 14px; height: 14px; border: 2px solid %7;"
            " border-radius: 3px; background: transparent; }"
            "QListView::indicator:checked { background: %8; border-color: %8;"
            " image: url(:/common/assets/icons/check-mark.svg); }"
            "QTabBar::tab { background: transparent; color: %7; padding: 8px 16px;"
            " border: none; border-bottom: 2px solid transparent; }"
            "QTabBar::tab:selected { color: %8; border-bottom-color: %8; }"
            "QTabBar::tab:hover { color: %2; }"
            "QProgressBar { background: %9; border: none; border-radius: 3px; max-height: 6px; }"
            "QProgressBar::chunk { background: %8; border-radius: 3px; }")
            .arg(s.surfaceContainer.name(), s.onSurface.name(), s.outlineVariant.name(),
                 rgba(s.onSurface, 13), s.secondaryContainer.name(), s.onSecondaryContainer.name(),
                 s.onSurfaceVariant.name(), s.primary.name(), s.surfaceContainerHigh.name());
    // The slider's handle is 16px high on a 4px groove: the margin of -6px lets it stand out on
    // both sides (6 + 4 + 6 = 16) and centres it.
    rules += QStringLiteral(
                 "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                 "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
                 "QScrollBar::handle { background: %1; border-radius: 3px; }"
                 "QScrollBar::handle:vertical { min-height: 32px; }"
                 "QScrollBar::handle:horizontal { min-width: 32px; }"
                 "QScrollBar::handle:hover { background: %2; }"
                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
                 "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                 "QSlider::sub-page:horizontal { background: %3; border-radius: 2px; }"
                 "QSlider::handle:horizontal { background: %3; width: 16px; height: 16px;"
                 " margin: -6px 0; border-radius: 8px; }"
                 "QSlider::handle:horizontal:disabled { background: %2; }"
                 "QGroupBox { border: 1px solid %1; border-radius: 10px; margin-top: 14px;"
                 " padding: 10px 8px 8px 8px; }"
                 "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }")
                 .arg(s.outlineVariant.name(), s.outline.name(), s.primary.name());
    return rules;
}

} // namespace

QString ShellTheme::appIconPath()
{
    // The caller opens the path by itself, so the resources have to be registered before it is
    // returned.
    ensureResources();
    return QStringLiteral(":/common/assets/icon.svg");
}

void ShellTheme::apply(const QColor &seed)
{
    // Both statics change before the check for a QApplication, so without one scheme() and seed()
    // still answer for the new seed.
    currentSeed() = seed;
    currentScheme() = ColorScheme::darkFromSeed(seed);
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // The app's own style (Fusion with the app's dialog button order), set once: setting a
    // style polishes every widget again. The application deletes a style it replaces, which
    // empties the pointer.
    static QPointer<QStyle> appStyle;
    if (!appStyle) {
        appStyle = new AppStyle;
        QApplication::setStyle(appStyle);
    }
    // Setting a style can put the palette back, so the palette follows it. The style sheet
    // replaces the application's previous one as a whole, so rules added to that sheet elsewhere
    // do not outlive a call; sheets set on single widgets stay.
    QApplication::setPalette(paletteFor(currentScheme()));
    app->setStyleSheet(styleRulesFor(currentScheme()));
}

// Hands out the static itself: a kept reference sees the next apply(), a copied colour does not.
const ColorScheme &ShellTheme::scheme()
{
    return currentScheme();
}

QColor ShellTheme::seed()
{
    return currentSeed();
}

QPixmap ShellTheme::tintedIcon(const QString &name, const QColor &color, int size)
{
    ensureResources();
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels and painted in logical ones: size 24 at a ratio of 1.5
    // makes 36 by 36 pixels, while the painter still works in a 24 by 24 square.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    const QString path = name.startsWith(QLatin1Char(':'))
                             ? name
                             : QStringLiteral(":/shell/assets/") + name + QStringLiteral(".svg");
    QSvgRenderer renderer(path);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // SourceIn keeps the alpha already drawn and replaces the colour, so soft edges stay soft and
    // the SVG's own colours do not matter.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), color);
    return pixmap;
}

// Draws the SVG once per key, then answers from the cache. An absent colour is resolved before the
// key is built, so after a change of the text colour the default icons get new keys and are drawn
// anew, while the old entries stay.
QIcon ShellTheme::icon(const QString &name, const QColor &color, int size)
{
    ensureResources();
    // Without a colour: the text colour of the application (the theme's, once applied).
    const QColor ink = color.isValid() ? color : QGuiApplication::palette().color(QPalette::WindowText);
    // At least two pixels per unit, even on a plain screen: a QIcon scales its pixmaps down when
    // asked but not up.
    const qreal dpr = qApp ? std::max<qreal>(qApp->devicePixelRatio(), 2.0) : 2.0;
    // Painted lists ask for their icons on every paint of every row: each drawing is kept
    // (one per name, colour, size and pixel ratio; pixmaps live on the UI thread only).
    static QHash<QString, QIcon> drawn;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(name)
                            .arg(ink.rgba(), 0, 16)
                            .arg(size)
                            .arg(dpr);
    if (const auto it = drawn.constFind(key); it != drawn.constEnd())
        return *it;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/common/assets/icons/") + name + QStringLiteral(".svg"));
    // An unknown name is not fatal: nothing is drawn, and the blank icon is cached too, so the
    // warning comes once for each key.
    if (!renderer.isValid())
        qCWarning(lcUi) << "ShellTheme: no icon named" << name;
    {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, size, size), ink);
    }
    QIcon result(pixmap);
    // The disabled form is the finished pixmap at 38 % opacity. Without it the style would
    // generate a disabled look of its own.
    QPixmap dim(pixmap.size());
    dim.setDevicePixelRatio(dpr);
    dim.fill(Qt::transparent);
    {
        QPainter painter(&dim);
        painter.setOpacity(0.38);
        painter.drawPixmap(0, 0, pixmap);
    }
    result.addPixmap(dim, QIcon::Disabled);
    drawn.insert(key, result);
    return result;
}

QPixmap ShellTheme::logo(const QSize &size)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The pixmap carries its pixel ratio, so the box is given in logical units.
    paintLogo(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

void ShellTheme::paintLogo(QPainter &painter, const QRectF &box)
{
    ensureResources();
    QSvgRenderer renderer(QStringLiteral(":/shell/assets/logo.white.svg"));
    // Keep the logo's proportions inside the box.
    const QSizeF fitted = QSizeF(renderer.defaultSize()).scaled(box.size(), Qt::KeepAspectRatio);
    // Centres the fitted size: a 200 by 50 logo in a 100 by 100 box becomes 100 by 25, with its
    // top left corner at (0, 37.5).
    renderer.render(&painter, QRectF(box.center() - QPointF(fitted.width(), fitted.height()) / 2,
                                     fitted));
}

} // namespace vanti::ui
