#pragma once

#include "core/livepages/LivePageConfig.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace vanti {

class ChatSession;
class RecordUpdateQueue;
struct ChatSessionFields;

// The chat page's menu state and the changes its controls make to the chat record: the pinned
// buttons, the top-icons and auto-speech switches, the LivePages pinned to the page's strip and
// the enabled injected prompts. The screen changes at once; the record is changed through the
// session's record queue as a change of those keys alone, applied to the newest record, so a
// second quick change never drops the first.
//
// Each operation answers whether its change was stored; a failed store is logged and keeps the
// change on screen (the record stays as it was).
class ChatMenuState : public QObject
{
    Q_OBJECT
public:
    explicit ChatMenuState(ChatSession &session, QObject *parent = nullptr);

    // The ids the more menu lists now, after "toggle_icons".
    QStringList menuIds() const;
    // The pinned row now (empty while the top icons are hidden).
    QStringList pinnedButtonIds() const;
    bool isPinned(const QString &id) const;
    bool showTopIcons() const;
    bool autoSpeechEnabled() const;
    bool isLivePagePinned(const QString &slug) const;

    QCoro::Task<bool> _togglePin(QString id);
    QCoro::Task<bool> _toggleTopIcons();
    QCoro::Task<bool> _toggleAutoSpeech();
    // Pins or unpins a LivePage; once stored, the page's strip knows the record.
    QCoro::Task<bool> toggleLivePagePin(LivePageConfig page);
    // The injected prompts manager's change: "enabledPromptIds" under "config", the other
    // keys of "config" as the newest record holds them.
    QCoro::Task<bool> setEnabledPromptIds(QStringList ids);
    // The same through the chat's record queue alone (for a caller that may outlive the page).
    static QCoro::Task<bool> storeEnabledPromptIds(std::shared_ptr<RecordUpdateQueue> queue,
                                                   QStringList ids);

Q_SIGNALS:
    // A LivePage pin was stored (the picker redraws its stars).
    void livePagePinsStored();

private:
    QCoro::Task<bool> store(Record changes, const char *what);
    // Turns a switch of the page over, stores it under `key` and tells the user.
    QCoro::Task<bool> flip(bool ChatSessionFields::*field, const char *key,
                           QString (*notice)(bool on));

    ChatSession &m_session;
};

} // namespace vanti
