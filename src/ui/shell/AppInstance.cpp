#include "ui/shell/AppInstance.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/shell/SingleInstance.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/ShellTheme.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/X11CloseRequests.h"

#include <QCoreApplication>
#include <QCoroTask>

namespace vanti::ui {

AppInstance::AppInstance()
    : m_instance(std::make_unique<SingleInstance>(
          QStringList{AppPaths::documentsDir(), AppPaths::configDir()}))
{
}

AppInstance::~AppInstance() = default;

std::optional<int> AppInstance::claim()
{
    switch (QCoro::waitFor(m_instance->claim())) {
    case SingleInstance::Claim::First:
        return std::nullopt;
    case SingleInstance::Claim::Forwarded:
        return 0;
    case SingleInstance::Claim::Unanswered:
        break;
    }
    // Nothing of this start has read the preferences: the notice takes the app's own look in
    // its default colour.
    ShellTheme::apply(ShellTheme::seed());
    const QString title = MyApp::title();
    QCoro::waitFor(showNotice(
        nullptr, QStringLiteral("alreadyRunningBox"), title,
        T::pick(QStringLiteral("%1 已在运行，但未能切换到它的窗口。请切换到该窗口，"
                               "或将其关闭后再启动 %1。"),
                QStringLiteral("%1 is already running, but its window did not come forward. "
                               "Switch to it, or close it before starting %1 again."))
            .arg(title)));
    return 1;
}

void AppInstance::attach(MainWindow *window)
{
    QObject::connect(m_instance.get(), &SingleInstance::showRequested, window, [window] {
        // Out of the task bar, as large as the user left it.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->showAndFocus();
    });
    endWithWindow(window);
}

void AppInstance::endWithWindow(MainWindow *window)
{
    // The app's one window: a dialog left open (a question, a notice) must not keep the
    // process running without it.
    QObject::connect(window, &MainWindow::closed, window, [] { QCoreApplication::exit(0); });
    X11CloseRequests::install(window);
}

} // namespace vanti::ui
