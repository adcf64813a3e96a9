/*
 * Keeps one replaceable callback per chat page, so that code opening a page need not know the code
 * that builds it. Each sits in a static variable behind an accessor: the setters assign through
 * it, the has functions test it, and the open functions return false when it is empty, else call
 * it and return true. The group room goes another way: its arguments are packed into a map and
 * read back here under the same keys.
 */
#include "ui/common/ChatPages.h"

#include <QVariant>

namespace vanti::ui {

namespace {

// Returns a reference so that the setter can assign through it. The static is built on first use,
// so an opener can be installed even during static initialisation. Later assignments take no lock.
ChatPages::ChatOpener &chatOpener()
{
    static ChatPages::ChatOpener opener;
    return opener;
}

ChatPages::ManagementOpener &managementOpener()
{
    static ChatPages::ManagementOpener opener;
    return opener;
}

ChatPages::MemoryManagementOpener &memoryManagementOpener()
{
    static ChatPages::MemoryManagementOpener opener;
    return opener;
}

ChatPages::VoiceCallOpener &voiceCallOpener()
{
    static ChatPages::VoiceCallOpener opener;
    return opener;
}

ChatPages::EventBookSettingsOpener &eventBookSettingsOpener()
{
    static ChatPages::EventBookSettingsOpener opener;
    return opener;
}

ChatPages::LivePageListOpener &livePageListOpener()
{
    static ChatPages::LivePageListOpener opener;
    return opener;
}

} // namespace

// Unlike the openers, this is built during static initialisation, so static initialisers in other
// source files cannot count on it being filled.
const QString ChatPages::kGroupChatRoute = QStringLiteral("/group_chat");

// Replaces an opener set before; an empty function uninstalls it, and hasChatOpener() is false
// again.
void ChatPages::setChatOpener(ChatOpener opener)
{
    chatOpener() = std::move(opener);
}

bool ChatPages::hasChatOpener()
{
    return bool(chatOpener());
}

bool ChatPages::openChat(const Record &record)
{
    if (!chatOpener())
        return false;
    // The opener returns nothing, so true means that it was called, not that a page came up.
    chatOpener()(record);
    return true;
}

void ChatPages::setManagementOpener(ManagementOpener opener)
{
    managementOpener() = std::move(opener);
}

bool ChatPages::hasManagementOpener()
{
    return bool(managementOpener());
}

bool ChatPages::openManagement(const Record &record, ManagementCallbacks callbacks)
{
    if (!managementOpener())
        return false;
    // With no opener installed this line is not reached, and the callbacks are dropped without
    // being called.
    managementOpener()(record, std::move(callbacks));
    return true;
}

void ChatPages::setMemoryManagementOpener(MemoryManagementOpener opener)
{
    memoryManagementOpener() = std::move(opener);
}

bool ChatPages::hasMemoryManagementOpener()
{
    return bool(memoryManagementOpener());
}

bool ChatPages::openMemoryManagement(const QString &chatId,
                                     std::shared_ptr<MemoryService> memoryService)
{
    if (!memoryManagementOpener())
        return false;
    // The caller's share of the service passes on to the opener; nothing is kept here.
    memoryManagementOpener()(chatId, std::move(memoryService));
    return true;
}

void ChatPages::setVoiceCallOpener(VoiceCallOpener opener)
{
    voiceCallOpener() = std::move(opener);
}

bool ChatPages::hasVoiceCallOpener()
{
    return bool(voiceCallOpener());
}

bool ChatPages::openVoiceCall(const Record &record, const Record &apiConfig)
{
    if (!voiceCallOpener())
        return false;
    voiceCallOpener()(record, apiConfig);
    return true;
}

void ChatPages::setEventBookSettingsOpener(EventBookSettingsOpener opener)
{
    eventBookSettingsOpener() = std::move(opener);
}

bool ChatPages::hasEventBookSettingsOpener()
{
    return bool(eventBookSettingsOpener());
}

bool ChatPages::openEventBookSettings(const Record &record, std::function<void()> onClosed)
{
    if (!eventBookSettingsOpener())
        return false;
    eventBookSettingsOpener()(record, std::move(onClosed));
    return true;
}

void ChatPages::setLivePageListOpener(LivePageListOpener opener)
{
    livePageListOpener() = std::move(opener);
}

bool ChatPages::hasLivePageListOpener()
{
    return bool(livePageListOpener());
}

bool ChatPages::openLivePageList()
{
    if (!livePageListOpener())
        return false;
    livePageListOpener()();
    return true;
}

QVariantMap ChatPages::groupChatArguments(const Record &record, bool openSettings)
{
    return {{QStringLiteral("chatRecord"), QVariant::fromValue(record)},
            {QStringLiteral("openSettings"), openSettings}};
}

Record ChatPages::groupChatRecord(const QVariantMap &arguments)
{
    const QVariant value = arguments.value(QStringLiteral("chatRecord"));
    // A missing key gives an invalid variant, which converts to nothing, so callers get an empty
    // object and need no check of their own.
    if (!value.canConvert<Record>())
        return Record::object();
    return value.value<Record>();
}

bool ChatPages::groupChatOpensSettings(const QVariantMap &arguments)
{
    // A missing key reads as false, so the room opens without its settings.
    return arguments.value(QStringLiteral("openSettings")).toBool();
}

} // namespace vanti::ui
