/*
 * Keeps pages in a stacked widget whose highest index is the page on show, and builds them by
 * route name. pushNamed() runs build(), which always yields a widget, and push() puts it on top.
 * Pages removed during the navigator's life go through removePage(), which announces the page and
 * its result with pageRemoved; a coroutine in pushNamedForResult() waits for that signal. The
 * route table and the root pointer are shared by the whole process.
 */
#include "ui/common/AppNavigator.h"

#include "core/platform/Log.h"
#include "core/shell/ErrorHooks.h"
#include "ui/common/ErrorViewWidget.h"
#include "ui/common/PageTitleBar.h"

#include <QAction>
#include <QKeySequence>
#include <QCoroSignal>

namespace vanti::ui {

namespace {
QPointer<AppNavigator> g_root;
constexpr char kResultProperty[] = "appNavigatorResult";

// The table is created on first use, so a route can be registered even from another file's static
// initialiser.
QHash<QString, AppNavigator::RouteBuilder> &routes()
{
    static QHash<QString, AppNavigator::RouteBuilder> table;
    return table;
}

// The back button of a title bar with no handler of its own removes the page that holds it,
// when that page is the top one of its navigator. A bar in a dialog opened over the page is
// the dialog's: its button closes the dialog, not the page below.
bool popPageOf(QWidget *from)
{
    AppNavigator *nav = AppNavigator::of(from);
    if (!nav || from->window() != nav->window())
        return false;
    // Climbs from the button's widget to the direct child of the navigator, which is the page
    // itself. When `from` is the navigator, the climb runs out of parents and nothing is popped.
    QWidget *page = from;
    while (page && page->parentWidget() != nav)
        page = page->parentWidget();
    if (!page || nav->indexOf(page) != nav->count() - 1)
        return false;
    return nav->pop();
}
} // namespace

AppNavigator::AppNavigator(QWidget *parent, Kind kind) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("appNavigator"));
    PageTitleBar::setDefaultBack(&popPageOf);
    if (kind == Kind::Nested)
        return; // a second Alt+Left in the same window would make both ambiguous
    // The first root navigator keeps this place; a second one built while it lives does not take
    // over instance().
    if (!g_root)
        g_root = this;
    auto *back = new QAction(this);
    back->setShortcut(QKeySequence::Back);
    back->setShortcutContext(Qt::WindowShortcut);
    connect(back, &QAction::triggered, this, &AppNavigator::goBack);
    addAction(back);
}

AppNavigator::~AppNavigator()
{
    // Cleared before the signals below, so a handler that calls instance() does not get a
    // navigator that is being destroyed.
    if (g_root == this)
        g_root = nullptr;
    // Whoever waits for a page's result learns that it is gone.
    for (int i = count() - 1; i >= 0; --i)
        Q_EMIT pageRemoved(widget(i), QVariant());
}

AppNavigator *AppNavigator::instance()
{
    return g_root;
}

AppNavigator *AppNavigator::of(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *nav = qobject_cast<AppNavigator *>(w))
            return nav;
    return nullptr;
}

void AppNavigator::registerRoute(const QString &name, RouteBuilder builder)
{
    routes().insert(name, std::move(builder));
}

bool AppNavigator::hasRoute(const QString &name)
{
    return routes().contains(name);
}

void AppNavigator::setLocalRoute(const QString &name, RouteBuilder builder)
{
    m_localRoutes.insert(name, std::move(builder));
}

QWidget *AppNavigator::build(const QString &name, const QVariantMap &arguments)
{
    ErrorDetails details;
    try {
        const RouteBuilder *builder = nullptr;
        if (const auto local = m_localRoutes.constFind(name); local != m_localRoutes.constEnd())
            builder = &*local;
        else if (const auto it = routes().constFind(name); it != routes().constEnd())
            builder = &*it;
        else if (m_unknownRoute)
            builder = &m_unknownRoute;
        // Both throws land in the catch below, so an unknown route, a builder that returns null
        // and a builder that throws all end in the error view. Callers therefore get a page
        // without checking for null.
        if (!builder)
            throw std::runtime_error("no page is registered for the route " + name.toStdString());
        if (QWidget *page = (*builder)(arguments))
            return page;
        throw std::runtime_error("the route " + name.toStdString() + " built no page");
    } catch (...) {
        details.exception = ErrorHooks::describe(std::current_exception());
    }
    qCWarning(lcShell).noquote() << QStringLiteral("构建错误小部件: ") + details.exception;
    ErrorHooks::handleFrameworkError(details.exception, details.stack);
    return new ErrorViewWidget(details);
}

QWidget *AppNavigator::pushNamed(const QString &name, const QVariantMap &arguments)
{
    QWidget *page = build(name, arguments);
    push(page);
    return page;
}

QCoro::Task<std::optional<QVariant>> AppNavigator::pushNamedForResult(const QString &name,
                                                                     const QVariantMap &arguments)
{
    // The page is pushed before the first suspension, and the reference parameters are not read
    // after it, when the caller's arguments may be gone. The loop then skips the removal of other
    // pages until this one goes.
    QWidget *page = pushNamed(name, arguments);
    // Every removal is announced, also those of the navigator's own end.
    while (true) {
        const auto [removed, result] = co_await qCoro(this, &AppNavigator::pageRemoved);
        if (removed == page)
            co_return result.isValid() ? std::optional<QVariant>(result) : std::nullopt;
    }
}

bool AppNavigator::popWithResult(QWidget *page, const QVariant &result)
{
    AppNavigator *nav = of(page);
    // Checked before the result is stored: if pop() refused afterwards, the value would stay on
    // the page and a later back button would hand it out.
    if (!nav || nav->indexOf(page) != nav->count() - 1 || nav->count() <= 1)
        return false;
    page->setProperty(kResultProperty, result);
    return nav->pop();
}

void AppNavigator::removePage(QWidget *page)
{
    removeWidget(page);
    // The result is read and announced while the page still exists; deletion waits for the event
    // loop, so receivers of pageRemoved, and a button of the page that is still handling its
    // click, can use it.
    const QVariant result = page->property(kResultProperty);
    Q_EMIT pageRemoved(page, result);
    page->deleteLater();
}

void AppNavigator::pushOrShow(QWidget *page, QSize windowSize)
{
    if (AppNavigator *navigator = instance()) {
        navigator->push(page);
        return;
    }
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(windowSize);
    page->show();
}

void AppNavigator::push(QWidget *page)
{
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus(Qt::OtherFocusReason);
    Q_EMIT pageChanged(page);
}

bool AppNavigator::pop()
{
    if (count() <= 1)
        return false;
    removePage(widget(count() - 1));
    // With three pages, index 2 has just been removed and index 1 is shown.
    setCurrentIndex(count() - 1);
    Q_EMIT pageChanged(currentWidget());
    return true;
}

void AppNavigator::goBack()
{
    if (PageTitleBar *bar = PageTitleBar::visibleIn(top()))
        bar->goBack();
    else
        pop();
}

QWidget *AppNavigator::removeAllAndPushNamed(const QString &name, const QVariantMap &arguments)
{
    // Unlike pop(), this also removes the last page, and each removal ends the wait of whoever
    // pushed that page for a result.
    while (count() > 0)
        removePage(widget(0));
    return pushNamed(name, arguments);
}

} // namespace vanti::ui
