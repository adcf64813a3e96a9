#pragma once

#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariantMap>
#include <functional>

namespace vanti::ui {

// The root navigator: a stack of pages built from named routes. A page whose construction
// throws is replaced by the error view. Alt+Left goes back.
class AppNavigator : public QStackedWidget
{
    Q_OBJECT
public:
    using RouteBuilder = std::function<QWidget *(const QVariantMap &arguments)>;

    explicit AppNavigator(QWidget *parent = nullptr);
    ~AppNavigator() override;

    // The process-wide root navigator while it exists (null otherwise).
    static AppNavigator *instance();
    // The navigator that holds a widget.
    static AppNavigator *of(QWidget *widget);

    // Routes are registered once per process; later registrations replace earlier ones.
    static void registerRoute(const QString &name, RouteBuilder builder);
    static bool hasRoute(const QString &name);

    QWidget *pushNamed(const QString &name, const QVariantMap &arguments = {});
    // Pushes a page that is already built.
    void push(QWidget *page);
    // Removes the top page (never the last one).
    bool pop();
    // Removes every page and pushes the route anew.
    QWidget *removeAllAndPushNamed(const QString &name, const QVariantMap &arguments = {});

    int depth() const { return count(); }
    QWidget *top() const { return currentWidget(); }

Q_SIGNALS:
    void pageChanged(QWidget *page);

private:
    QWidget *build(const QString &name, const QVariantMap &arguments);
};

} // namespace vanti::ui
