#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgRenderer>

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

ColorScheme &currentScheme()
{
    static ColorScheme scheme = ColorScheme::darkFromSeed(currentSeed());
    return scheme;
}

void ensureResources()
{
    static const bool done = [] {
        initShellResources();
        return true;
    }();
    Q_UNUSED(done);
}

QPalette paletteFor(const ColorScheme &s)
{
    QPalette p;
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
    p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    p.setColor(QPalette::Light, s.surfaceContainerHigh.lighter(130));
    p.setColor(QPalette::Midlight, s.surfaceContainerHigh);
    p.setColor(QPalette::Mid, s.outlineVariant);
    p.setColor(QPalette::Dark, s.surface.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    QColor disabled = s.onSurface;
    disabled.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QString styleRulesFor(const ColorScheme &s)
{
    // Input fields draw their enabled border as an underline in grey at 30 % opacity, rounded
    // on the two upper corners.
    const QString underline = QStringLiteral("rgba(128,128,128,77)");
    return QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit {"
                          " border: none; border-bottom: 1px solid %1;"
                          " border-top-left-radius: 4px; border-top-right-radius: 4px;"
                          " background: %2; padding: 4px; }"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {"
                          " border-bottom: 2px solid %3; }")
        .arg(underline, s.surfaceContainer.name(), s.primary.name());
}

} // namespace

QString ShellTheme::commonIconPath(const QString &name)
{
    ensureResources();
    return QStringLiteral(":/common/assets/") + name + QStringLiteral(".svg");
}

void ShellTheme::apply(const QColor &seed)
{
    currentSeed() = seed;
    currentScheme() = ColorScheme::darkFromSeed(seed);
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(paletteFor(currentScheme()));
    app->setStyleSheet(styleRulesFor(currentScheme()));
}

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
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    const QString path = name.startsWith(QLatin1Char(':'))
                             ? name
                             : QStringLiteral(":/shell/assets/") + name + QStringLiteral(".svg");
    QSvgRenderer renderer(path);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), color);
    return pixmap;
}

QPixmap ShellTheme::logo(const QSize &size)
{
    ensureResources();
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/shell/assets/logo.white.svg"));
    QPainter painter(&pixmap);
    // Keep the logo's proportions inside the box.
    const QSizeF natural = renderer.defaultSize();
    QSizeF fitted = natural.scaled(QSizeF(size), Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(QPointF((size.width() - fitted.width()) / 2,
                                             (size.height() - fitted.height()) / 2),
                                     fitted));
    return pixmap;
}

} // namespace vanti::ui
