#pragma once

#include "core/livepages/LivePageConfig.h"
#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

class StorageService;

// What the chat page's menu hands to the screens it opens, and what it does when they report
// back: the LivePage picker's filter and a LivePage's opening data, the enabled injected
// prompts of the chat, the feedback mail, the search page's names and styling, and the rule
// that switches group chat on after a few shares. Widget-free, so each rule is checked alone.
class ChatMenuTargets
{
public:
    ChatMenuTargets() = delete;

    // ---- LivePages ----

    // The picker's filter: the text trimmed; an empty filter keeps every record, else a record
    // whose name or slug contains it, whatever the case.
    static bool livePageMatches(const LivePageConfig &page, const QString &filter);
    static QList<LivePageConfig> filterLivePages(const QList<LivePageConfig> &pages,
                                                 const QString &filter);
    // The record's sample data when it is a JSON object; else {"preview": true}.
    static Record parseLivePageDataDemo(const LivePageConfig &page);
    // The data a LivePage opens with: the object last shown in this chat, else the sample.
    static Record livePageData(const std::optional<Record> &lastShown, const LivePageConfig &page);

    // ---- Injected prompts ----

    // "enabledPromptIds" under the record's "config", each as text (none: empty).
    static QStringList enabledPromptIds(const Record &chatRecord);

    // ---- Feedback ----

    // The three feedback types in their order; the first is preselected.
    static QStringList feedbackTypes();
    // The "id" of the record's role as text; none when the chat has no role or the role no id.
    static std::optional<QString> roleId(const Record &chatRecord);
    // The role's name for feedback: its "name", else "Assistant".
    static QString feedbackRoleName(const Record &chatRecord);
    static QString feedbackTitle(const QString &roleName);
    static QString feedbackQuestion(const QString &roleName);

    struct FeedbackMail
    {
        QString address; // the support address (a setting)
        QString roleName;
        std::optional<QString> roleId;
        QString type;
        QString text; // as typed
        QString osVersion;
        QString appVersion;
        QString buildNumber;
    };
    static QString feedbackSubject(const FeedbackMail &mail);
    static QString feedbackBody(const FeedbackMail &mail);
    // "mailto:" + the address + "?subject=" + subject + "&body=" + body, subject and body
    // percent-encoded as URI components (a space becomes %20).
    static QString feedbackLink(const FeedbackMail &mail);
    // The support address: the preference "feedback_email" (empty until the maker sets it).
    static QString supportAddress();

    // ---- Search ----

    // What the search page is handed: the names (defaults "Assistant" and "User"), the role
    // id (empty when absent) and the display values as chat-record keys: "font_size" and the
    // four opacities as stored, each "use_custom_…" switch as stored, each colour only while
    // its switch is true (the stored one, else the default). A key that is absent means none.
    struct SearchArguments
    {
        QString chatId;
        QString roleName;
        QString maskName;
        QString roleId;
        Record display = Record::object();
    };
    static SearchArguments searchArguments(const Record &chatRecord);
    // Every key the display values of the search page can hold.
    static const QStringList &searchDisplayKeys();

    // ---- Sharing ----

    // After the share preview closed: from 3 shares on, once per installation, group chat is
    // switched on; the notice (a persistent toast) shows only while the chat page is still
    // shown, and only then is it marked as shown. Answers whether the notice was shown.
    static bool afterSharePreviewClosed(StorageService &storage, bool pageShown);
    static QString groupChatUnlockedNotice();
};

} // namespace vanti
