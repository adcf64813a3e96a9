// Closing the app's window ends the app, whatever dialog is open over it: a question that is
// still open must not keep the process running, nor keep the window manager's close button
// from working. Runs on a private X server (tests/support/with-x-server), where the test plays
// the window manager: it sends the close request as a window manager does.
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "ui/common/ConfirmBox.h"
#include "ui/shell/AppInstance.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <xcb/xcb.h>

using namespace vanti;
using namespace vanti::ui;

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// What a window manager sends when the user presses a window's close button.
void sendCloseRequest(QWidget *window)
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11);
    xcb_connection_t *connection = x11->connection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

} // namespace

class TestMainWindowClose : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // A quit the window system asked for, left from a case that ended otherwise.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        test::resetGlobals();
    }

    void closeEndsTheApp_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("byWindowManager");
        for (const char *dialog : {"none", "question", "notice without parent"}) {
            QTest::addRow("%s, close button", dialog) << QString::fromLatin1(dialog) << true;
            QTest::addRow("%s, own close", dialog) << QString::fromLatin1(dialog) << false;
        }
    }
    void closeEndsTheApp()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, byWindowManager);
        MainWindow window;
        auto *page = new QWidget;
        page->setLayout(new QVBoxLayout);
        window.setCentralWidget(page);
        window.resize(400, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        AppInstance::endWithWindow(&window);

        // As the recycle bin asks before a restore: a window-modal question over the page.
        std::optional<QCoro::Task<bool>> asking;
        std::optional<QCoro::Task<void>> telling;
        if (dialog == QLatin1String("question")) {
            asking.emplace(
                askConfirm(page, QStringLiteral("restoreRoleBox"), QStringLiteral("Restore Role"),
                           QStringLiteral("Are you sure you want to restore this role?")));
        } else if (dialog == QLatin1String("notice without parent")) {
            telling.emplace(showNotice(nullptr, QStringLiteral("noticeBox"),
                                       QStringLiteral("Notice"), QStringLiteral("Something")));
        }
        if (dialog != QLatin1String("none"))
            QTRY_VERIFY(QGuiApplication::modalWindow() &&
                        QGuiApplication::modalWindow()->isExposed());

        QTimer::singleShot(0, &window, [&window, byWindowManager] {
            if (byWindowManager)
                sendCloseRequest(&window);
            else
                window.close();
        });
        // The app would run on: its loop is ended from here after a while instead.
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        stuck.start(20000);
        const int code = QApplication::exec();
        QCOMPARE(code, 0);
        QVERIFY(!window.isVisible());

        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->reject();
        if (asking)
            QVERIFY(!test::wait(std::move(*asking)));
        if (telling)
            test::wait(std::move(*telling));
    }
};

VANTI_REGISTER_TEST(TestMainWindowClose)
#include "tst_mainwindowclose.moc"
