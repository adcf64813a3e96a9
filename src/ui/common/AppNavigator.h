#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace vanti::ui {

// The root navigator: a stack of pages built from named routes. A page whose construction
// throws is replaced by the error view. Every pushed page shows a title bar (PageTitleBar) whose
// back button, like Alt+Left and the mouse's back button, leaves it.
class AppNavigator : public QStackedWidget
{
    Q_OBJECT
public:
    using RouteBuilder = std::function<QWidget *(const QVariantMap &arguments)>;

    // A nested navigator (the floating panel's) is never the root one and leaves Alt+Left to
    // the root navigator, whose window it shares; its pages leave by their back buttons.
    enum class Kind { Root, Nested };

    explicit AppNavigator(QWidget *parent = nullptr, Kind kind = Kind::Root);
    ~AppNavigator() override;

    // The process-wide root navigator while it exists (null otherwise).
    static AppNavigator *instance();
    // The navigator that holds a widget.
    static AppNavigator *of(QWidget *widget);

    // Routes are registered once per process; later registrations replace earlier ones.
    static void registerRoute(const QString &name, RouteBuilder builder);
    static bool hasRoute(const QString &name);

    // Routes of this navigator only, which win over the process-wide table.
    void setLocalRoute(const QString &name, RouteBuilder builder);
    // Builds the page of a name that neither table knows (without one: the error view).
    void setUnknownRouteBuilder(RouteBuilder builder) { m_unknownRoute = std::move(builder); }

    QWidget *pushNamed(const QString &name, const QVariantMap &arguments = {});
    // Pushes the route and completes when its page has been removed: with the value the page
    // handed to popWithResult, or none when it was left any other way (back button, Alt+Left,
    // a failed build).
    QCoro::Task<std::optional<QVariant>> pushNamedForResult(const QString &name,
                                                            const QVariantMap &arguments = {});
    // Removes `page` (when it is the top page of its navigator) and hands `result` to whoever
    // pushed it for a result.
    static bool popWithResult(QWidget *page, const QVariant &result);
    // Pushes a page that is already built.
    void push(QWidget *page);
    // Pushes a built page on the root navigator; without one (a test, a tool window) shows it
    // as a window of its own of `windowSize`, deleted when it closes.
    static void pushOrShow(QWidget *page, QSize windowSize);
    // Removes the top page (never the last one).
    bool pop();
    // What the back button does: the top page's own title bar decides (a page may first close
    // something of its own), else the top page is removed.
    void goBack();
    // Removes every page and pushes the route anew.
    QWidget *removeAllAndPushNamed(const QString &name, const QVariantMap &arguments = {});

    int depth() const { return count(); }
    QWidget *top() const { return currentWidget(); }

Q_SIGNALS:
    void pageChanged(QWidget *page);
    // A page left the stack; `result` is what it handed over (invalid when nothing).
    void pageRemoved(QWidget *page, const QVariant &result);

private:
    QWidget *build(const QString &name, const QVariantMap &arguments);
    void removePage(QWidget *page);

    QHash<QString, RouteBuilder> m_localRoutes;
    RouteBuilder m_unknownRoute;
};

} // namespace vanti::ui
