/*
 * Decides which messages of a chat appear when it is shared and under whose name, and builds the
 * shared text from them. The functions keep no state: processMessages() drops continue turns and
 * writes a role name into assistant messages that lack one, and senderName() settles the name for
 * each line that buildText() writes. As a message's sender, "AI" counts as no name at all.
 * pageCount() and pageSlice() stand apart and do the arithmetic for paging through a chat from its
 * newest end.
 */
#include "core/share/SharedConversation.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ProductInfo.h"

#include <algorithm>

namespace vanti::SharedConversation {

namespace {

QString contentOf(const Record &message)
{
    return json::getString(message, "content");
}

// The message's own sender when it names someone: a text other than "" and "AI".
QString usableSender(const Record &message)
{
    const auto it = message.find("sender");
    // A sender that is not a string, such as null or a number, is treated like a missing one, so
    // toText() only gets strings here.
    if (it == message.end() || !it->is_string())
        return {};
    const QString sender = json::toText(*it);
    return sender == placeholderRoleName() ? QString() : sender;
}

} // namespace

QString defaultUserName()
{
    return QStringLiteral("我");
}

QString placeholderRoleName()
{
    return QStringLiteral("AI");
}

QString fallbackRoleName()
{
    return QStringLiteral("助手");
}

bool isContinueTurn(const Record &message)
{
    return contentOf(message).trimmed() == QLatin1String("<Continue the Chat/>");
}

QList<Record> filterContinueMessages(const QList<Record> &messages)
{
    QList<Record> kept;
    kept.reserve(messages.size());
    for (const Record &message : messages)
        if (!isContinueTurn(message))
            kept.append(message);
    return kept;
}

QList<Record> processMessages(const QList<Record> &messages, const QString &roleName)
{
    // The filter returns a new list, so the names below are written into copies and the caller's
    // messages stay as they were.
    QList<Record> processed = filterContinueMessages(messages);
    for (Record &message : processed) {
        if (json::getString(message, "role") == QLatin1String("assistant") &&
            usableSender(message).isEmpty())
            message["sender"] = roleName.toStdString();
    }
    return processed;
}

QString senderName(const Record &message, const QString &userName, const QString &roleName)
{
    const QString role = json::getString(message, "role");
    // This test comes before the sender is looked at, so a user message shows userName even when
    // it carries a sender of its own.
    if (role == QLatin1String("user"))
        return userName;
    const QString sender = usableSender(message);
    if (!sender.isEmpty())
        return sender;
    if (role == QLatin1String("system"))
        return T::pick("系统", "System");
    return roleName;
}

QString extractRoleName(const QList<Record> &messages, const QString &current)
{
    for (const Record &message : messages) {
        if (json::getString(message, "role") != QLatin1String("assistant"))
            continue;
        const QString sender = usableSender(message);
        if (!sender.isEmpty())
            return sender;
    }
    if (current.isEmpty() || current == placeholderRoleName())
        return fallbackRoleName();
    return current;
}

QString avatarReference(const QString &avatar)
{
    static const char *const kKept[] = {"http://", "https://", "file://", "rel://", "data:"};
    if (avatar.isEmpty())
        return avatar;
    for (const char *prefix : kKept)
        if (avatar.startsWith(QLatin1String(prefix)))
            return avatar;
    return QStringLiteral("rel://") + avatar;
}

QString title(const QString &roleName)
{
    return T::isChinese() ? QStringLiteral("在 Vanti 和 ") + roleName + QStringLiteral(" 的对话")
                          : QStringLiteral("In Vanti and ") + roleName +
                                QStringLiteral(" conversation");
}

QString textSubject()
{
    return T::pick("Vanti 对话内容", "Vanti conversation content");
}

QString closingLine()
{
    const QString website = QString::fromLatin1(ProductInfo::kWebsite);
    return T::isChinese() ? QStringLiteral("分享自 Vanti(") + website + QStringLiteral(")，") +
                                QString::fromUtf8(ProductInfo::kTaglineChinese)
                          : QStringLiteral("Share from Vanti(") + website + QStringLiteral("), ") +
                                QString::fromUtf8(ProductInfo::kTaglineEnglish);
}

QString buildText(const QString &roleName, const QString &userName, const QList<Record> &messages)
{
    QString text = title(roleName);
    text += QStringLiteral("\n\n");
    // Each message given is written, continue turns included, so the list has to be filtered
    // beforehand.
    for (const Record &message : messages) {
        text += QStringLiteral("【") + senderName(message, userName, roleName) +
                QStringLiteral("】: ") + contentOf(message) + QStringLiteral("\n\n");
    }
    text += QStringLiteral("\n\n—— ");
    text += closingLine();
    return text;
}

int pageCount(int totalMessages, int pageSize)
{
    const qint64 size = std::max(1, pageSize);
    // Adding size - 1 rounds the division up: 41 messages at 20 a page give 60 / 20 = 3. The sum
    // is 64-bit because a large total plus the page size could overflow an int.
    const qint64 pages = (qint64(std::max(0, totalMessages)) + size - 1) / size;
    return int(std::max<qint64>(1, pages));
}

Slice pageSlice(int loaded, int page, int pageSize)
{
    const qint64 size = std::max(1, pageSize);
    // Pages are counted back from the end of the list. With 45 loaded and 20 a page, page 0 is
    // [25, 45), page 2 is the short rest [0, 5), and page 3 has end -15 and so is empty.
    const qint64 end = qint64(loaded) - qint64(page) * size;
    if (page < 0 || end <= 0)
        return {};
    const qint64 first = std::max<qint64>(0, end - size);
    return {int(first), int(end)};
}

} // namespace vanti::SharedConversation
