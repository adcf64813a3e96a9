#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace vanti {
class MemoryService;
}

namespace vanti::ui {

// The chat pages as other pages open them (the chat list, the role list, search results).
// Each page is installed at start-up by the subsystem that builds it; until then the opener
// answers false and opens nothing, and callers show their entry disabled.
//
// - the single chat screen: setChatOpener, then openChat(record);
// - the per-chat settings page: setManagementOpener, then openManagement(record, callbacks);
// - the long-term memory page of one chat: setMemoryManagementOpener, then
//   openMemoryManagement(chatId, memoryService);
// - the voice call with a chat's role: setVoiceCallOpener, then openVoiceCall(record, api);
// - the per-chat event book settings: setEventBookSettingsOpener, then
//   openEventBookSettings(record, onClosed);
// - the LivePage management page: setLivePageListOpener, then openLivePageList();
// - the group room: the named route kGroupChatRoute of the app navigator, pushed with the
//   arguments of groupChatArguments.
class ChatPages
{
public:
    // What the per-chat settings page hands back; it stores nothing itself.
    struct ManagementCallbacks
    {
        // The chat was reset (its messages cleared or archived): the opener reloads.
        std::function<void()> onReset;
        // The rewritten record to store; the page waits for the task.
        std::function<QCoro::Task<void>(Record record)> onSave;
        // An archived topic was loaded back into the chat and the page closed: the opener
        // reloads the chat record (the chat screen; the chat list has no use for it).
        std::function<void()> onTopicLoaded;
    };
    using ChatOpener = std::function<void(const Record &record)>;
    using ManagementOpener =
        std::function<void(const Record &record, ManagementCallbacks callbacks)>;

    static void setChatOpener(ChatOpener opener);
    static bool hasChatOpener();
    // Opens the chat screen of a single chat record; false when none is installed.
    static bool openChat(const Record &record);

    static void setManagementOpener(ManagementOpener opener);
    static bool hasManagementOpener();
    // Opens the per-chat settings page of a single chat record; false when none is installed.
    static bool openManagement(const Record &record, ManagementCallbacks callbacks);

    // The long-term memories of one chat, through the chat's own memory service.
    using MemoryManagementOpener =
        std::function<void(const QString &chatId, std::shared_ptr<MemoryService> memoryService)>;
    static void setMemoryManagementOpener(MemoryManagementOpener opener);
    static bool hasMemoryManagementOpener();
    // Opens the memory page of a chat; false when none is installed.
    static bool openMemoryManagement(const QString &chatId,
                                     std::shared_ptr<MemoryService> memoryService);

    // The voice call screen with the chat's role, given the chat record and its API config.
    using VoiceCallOpener = std::function<void(const Record &record, const Record &apiConfig)>;
    static void setVoiceCallOpener(VoiceCallOpener opener);
    static bool hasVoiceCallOpener();
    // Opens the voice call of a chat; false when none is installed.
    static bool openVoiceCall(const Record &record, const Record &apiConfig);

    // The chat's event book settings; the page stores the record itself and calls `onClosed`
    // once when it closes, whatever it did.
    using EventBookSettingsOpener =
        std::function<void(const Record &record, std::function<void()> onClosed)>;
    static void setEventBookSettingsOpener(EventBookSettingsOpener opener);
    static bool hasEventBookSettingsOpener();
    // Opens the event book settings of a chat; false (and `onClosed` never called) when none
    // is installed.
    static bool openEventBookSettings(const Record &record, std::function<void()> onClosed);

    // The LivePage management page (list, create, import, settings, delete).
    using LivePageListOpener = std::function<void()>;
    static void setLivePageListOpener(LivePageListOpener opener);
    static bool hasLivePageListOpener();
    // Opens the LivePage management page; false when none is installed.
    static bool openLivePageList();

    // The group room is a named route of the app navigator, registered by the group chat
    // pages; its arguments are made and read here.
    static const QString kGroupChatRoute; // "/group_chat"
    // "chatRecord" (the Record itself) and "openSettings" (open the room's settings at once).
    static QVariantMap groupChatArguments(const Record &record, bool openSettings);
    // The record of those arguments (an empty object when absent).
    static Record groupChatRecord(const QVariantMap &arguments);
    static bool groupChatOpensSettings(const QVariantMap &arguments);
};

} // namespace vanti::ui
