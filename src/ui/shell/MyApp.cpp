#include "ui/shell/MyApp.h"

#include "core/shell/LocaleService.h"
#include "core/shell/QtTranslations.h"
#include "core/shell/ThemeService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ErrorViewWidget.h"
#include "ui/common/PickedTexts.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/FloatingLayer.h"
#include "ui/shell/MyHomePage.h"
#include "ui/shell/ToastOverlay.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
// Dialogs, menus and other windows shown above the page.
bool isPopup(QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->isWindow())
        return false;
    return qobject_cast<QDialog *>(widget) || qobject_cast<QMenu *>(widget) ||
           widget->windowType() == Qt::Popup;
}
} // namespace

void MyApp::registerRoutes()
{
    AppNavigator::registerRoute(QStringLiteral("/"),
                                [](const QVariantMap &) { return new MyHomePage; });
}

MyApp::MyApp(const QColor &seedColor, const std::optional<ErrorDetails> &startupError,
             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("myApp"));
    registerRoutes();
    ShellTheme::apply(seedColor);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new AppNavigator(this);
    layout->addWidget(m_navigator);
    m_toasts = new ToastOverlay(this);

    applyLocale(LocaleService::instance().effectiveLocale());
    connect(&ThemeService::themeColorStream(), &ThemeColorStream::themeColorChanged, this,
            [](const QColor &seed) { ShellTheme::apply(seed); });
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this,
            [this](const QLocale &effective, bool) { applyLocale(effective); });

    if (startupError)
        m_navigator->push(new ErrorViewWidget(*startupError));
    else
        m_navigator->pushNamed(QStringLiteral("/"));
    // The creator tools' ball and panel float above every page.
    setFloatingWidget(new FloatingLayer);

    qApp->installEventFilter(this);
}

MyApp::~MyApp()
{
    qApp->removeEventFilter(this);
}

void MyApp::applyLocale(const QLocale &locale)
{
    const QLocale previous;
    QLocale::setDefault(locale);
    setLocale(locale);
    const bool changed = previous.name() != locale.name();
    // The texts picked from pairs follow at once, wherever they are shown; then every widget
    // relabels what it composed itself on LanguageChange. Pages keep their state.
    if (changed)
        relabelPickedTexts();
    // Qt's own texts (the menus of scroll bars and text fields, the file dialog) follow too; a
    // changed catalogue sends the LanguageChange itself.
    const bool announced = QtTranslations::follow(locale);
    if (changed && !announced) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(qApp, &change);
    }
}

void MyApp::setFloatingWidget(QWidget *widget)
{
    m_floating = widget;
    if (!widget)
        return;
    widget->setParent(this);
    widget->setGeometry(rect());
    widget->show();
    widget->raise();
    m_toasts->raise();
}

bool MyApp::isFromFloatingLayer(QObject *window) const
{
    auto *widget = qobject_cast<QWidget *>(window);
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (w == m_floating)
            return true;
    return false;
}

bool MyApp::eventFilter(QObject *watched, QEvent *event)
{
    // The floating panel's own dialogs and menus belong to it: they leave it shown.
    const bool shown = event->type() == QEvent::Show;
    if ((shown || event->type() == QEvent::Hide) && isPopup(watched) &&
        !isFromFloatingLayer(watched)) {
        if (shown)
            m_observer.didPush(true);
        else
            m_observer.didPop(true);
    }
    return QWidget::eventFilter(watched, event);
}

void MyApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_floating) {
        m_floating->setGeometry(rect());
        m_floating->raise();
    }
    m_toasts->raise();
}

} // namespace vanti::ui
