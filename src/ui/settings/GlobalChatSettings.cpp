/*
 * Passes the stored chat settings to the installed editor and saves what it hands back. Pages that
 * already hold new values can call the saving half directly.
 */
#include "ui/settings/GlobalChatSettings.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/SettingsStore.h"

#include <QPointer>

namespace vanti::ui {

bool openGlobalChatSettings(QWidget *parent, const QObject *receiver,
                            std::function<void()> afterSave)
{
    const auto &editor = SettingsHooks::chatSettingsEditor();
    if (!editor)
        return false;
    // The editor may answer after the receiver is destroyed. The guard is null by then, and the
    // new values are dropped without being written.
    QPointer<const QObject> guard(receiver);
    editor(parent, SettingsStore().getChatSettings(),
           [guard, afterSave = std::move(afterSave)](const ChatSettingsValues &values) {
               if (!guard)
                   return;
               saveGlobalChatSettings(values, guard);
               // Runs as soon as the save has been started, without waiting for its result.
               if (afterSave)
                   afterSave();
           });
    return true;
}

void saveGlobalChatSettings(const ChatSettingsValues &values, const QObject *receiver)
{
    // Copied out because the write may finish after the referenced values are gone.
    const qint64 pageSize = values.messagePageSize;
    afterWrite(SettingsStore().saveChatSettings(values), receiver, [pageSize](bool written) {
        if (!written) {
            ToastUtils::showError(T::pick("保存聊天设置失败", "Saving the chat settings failed"));
        } else if (pageSize >= 1) {
            // A page size below one would stop every message list from loading anything.
            SettingsHooks::setGlobalPageSize(int(pageSize));
        }
    });
}

} // namespace vanti::ui
