#pragma once

// Shared by the chat list page and new chat dialog tests: a fresh preference store, an empty
// chats table, a toast layer that records, and the chat page hooks removed afterwards.

#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/TestPictures.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/ChatPages.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <memory>

namespace vanti::test::chatlist {

using vanti::test::toastText;

// Toasts are recorded by ToastUtils itself; a mounted layer is needed for the error handler
// to show its message.
class NullToastLayer : public ToastMessenger
{
public:
    void showToast(const Toast &) override {}
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

class ChatListFixture
{
public:
    ChatListFixture()
    {
        storage = std::make_unique<StorageService>();
        auto db = test::wait(storage->dbService().database());
        const DiskGuard::Allowed preparing("a test's own preparation");
        db->exec("DELETE FROM chats");
        db->exec("DELETE FROM messages");
        ToastUtils::setMessenger(&toasts);
        ToastUtils::clearSnackBars();
    }
    ~ChatListFixture()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui::ChatPages::setChatOpener({});
        ui::ChatPages::setManagementOpener({});
        ToastUtils::clearSnackBars();
        ToastUtils::setMessenger(nullptr);
        ChatMetaManager::resetForTests();
    }

    std::shared_ptr<Database> db() { return test::wait(storage->dbService().database()); }

    // Stores a chat as another page would (not through ChatMetaManager), at a given time.
    void store(Record record, const char *time)
    {
        Clock::setFixed(isotime::parse(QString::fromLatin1(time))->time);
        test::wait(storage->saveChatRecord(record));
        Clock::reset();
    }

    ShellFixture shell;
    NullToastLayer toasts;
    std::unique_ptr<StorageService> storage;
};

// A small picture as an inline avatar reference, in a colour of its own.
inline QString inlineAvatar(const QColor &tint)
{
    QImage image = test::scenery(QSize(96, 96));
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(tint.red(), tint.green(), tint.blue(), 110));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

inline Record role(const char *id, const char *name, const QString &avatar = {},
                   const char *firstMessage = nullptr)
{
    Record r{{"id", id}, {"name", name}, {"avatar", toStd(avatar)}};
    if (firstMessage)
        r["first_message"] = firstMessage;
    return r;
}

// Waits until every avatar in the list has its picture.
inline bool avatarsReady(const QStringList &avatars)
{
    for (const QString &a : avatars)
        if (!a.isEmpty() &&
            ui::AvatarImages::instance().picture(a).state != ui::AvatarPicture::State::Ready)
            return false;
    return true;
}

} // namespace vanti::test::chatlist
