#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

namespace vanti {

class ChatEventChecks;
class ChatSession;

// A live page the chat asks its page to open over itself (the live page dialog).
struct ChatLivePageRequest
{
    QString slug;
    QString name;
    QString htmlCode;
    Record data = Record::object(); // the tag's data object
    QString chatId;
    Record environment; // the chat environment
    Record apiConfig;   // the chat's "api" map, null when it has none
};

// The work after a stored reply of a chat session, in this order: long-term memories are
// extracted from the latest messages (when the chat asks for it and the user-turn count is due),
// the input box gets the focus back, the draft is deleted, and after a short wait the event
// completion checks run, the reply is read aloud (with the talking and idle background videos
// switched) and its first live page opens. Each step contains its own failures: they are logged
// and the later steps still run.
//
// The page acts on the signals. Owned by its session; a step that finds the session disposed
// after a wait does nothing more.
class ChatAfterReply : public QObject
{
    Q_OBJECT
public:
    ChatAfterReply(ChatSession &session, ChatEventChecks &events);

    // The whole work; completes when the last step has ended (speech included).
    QCoro::Task<void> _handleResponseComplete();

    // The wait before the event checks (1 s); tests shorten it.
    void setEventCheckDelay(std::chrono::milliseconds delay) { m_eventCheckDelay = delay; }

    // The background video follows the speech: talking while a reply is read aloud, idle
    // afterwards. Also used by the speak action of a message.
    void _switchToTalkingVideo();
    void _switchToStandingVideo();
    // After a speak has returned (its audio plays, or there was nothing to play): the idle
    // video once the chat's speech reports that it no longer plays.
    void switchToStandingVideoWhenSpeechEnds();

    // The memory-extraction request's two texts, for the chat's enabled memories and the
    // dialog (the last messages, oldest first).
    static QString memoryExtractionSystemText(const Record &customPrompts,
                                              const QStringList &memories);
    static QString memoryExtractionDialogText(const QList<Record> &dialog);
    // Whether the user-turn count is due for an extraction with the record's trigger and
    // minimum (a trigger below 1 counts as 1).
    static bool extractionDue(const Record &chatRecord, int userTurns);
    // The notice for the saved entries.
    static QString rememberedText(const QStringList &entries);

Q_SIGNALS:
    // The input box takes the focus again.
    void inputFocusRequested();
    // Play the talking video (true) or the idle one (false).
    void backgroundVideoRequested(bool talking);
    // Open this live page over the chat.
    void livePageRequested(const vanti::ChatLivePageRequest &request);

private:
    QCoro::Task<void> extractMemories();
    QCoro::Task<void> runExtraction(int trigger, int minimum);
    QCoro::Task<void> speakReply();
    void launchLivePage();

    void dropSpeechFollower();

    ChatSession &m_session;
    ChatEventChecks &m_events;
    QList<QMetaObject::Connection> m_speechFollower;
    std::chrono::milliseconds m_eventCheckDelay{1000};
};

} // namespace vanti
