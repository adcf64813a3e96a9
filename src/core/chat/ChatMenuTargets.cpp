/*
 * Turns a chat record into the values that other screens need: a LivePage's opening data, the
 * enabled prompts, a feedback mail link and the search page's arguments. Records are read
 * defensively, so a missing key or one of the wrong type leads to a default or an omission, not an
 * exception. The feedback texts build on each other, from title and question through subject and
 * body to the link. The search styling comes from two tables that also produce the list of
 * possible keys. Only the sharing rule at the end changes stored state.
 */
#include "core/chat/ChatMenuTargets.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"

#include <QUrl>

namespace vanti {

namespace {

// The styling values the search page takes from the chat: colour key, switch key and the
// colour used when the switch is on and the record has none (32-bit ARGB).
struct SearchColor
{
    const char *colorKey;
    const char *switchKey;
    // Unsigned, because an opaque colour has its top bit set and would be negative as a signed
    // 32-bit number.
    quint32 fallback;
};

constexpr quint32 kBlack = 0xFF000000u;
constexpr quint32 kWhite = 0xFFFFFFFFu;
constexpr quint32 kBlue = 0xFF2196F3u;

// Both searchArguments() and searchDisplayKeys() loop over this table, so a new row reaches the
// values and the key list together.
constexpr SearchColor kSearchColors[] = {
    {"user_bubble_color", "use_custom_user_bubble_color", kBlack},
    {"role_bubble_color", "use_custom_role_bubble_color", kBlue},
    {"user_text_color", "use_custom_user_text_color", kWhite},
    {"role_text_color", "use_custom_role_text_color", kWhite},
    {"user_italic_text_color", "use_custom_user_italic_text_color", kWhite},
    {"user_bold_text_color", "use_custom_user_bold_text_color", kWhite},
    {"role_italic_text_color", "use_custom_role_italic_text_color", kWhite},
    {"role_bold_text_color", "use_custom_role_bold_text_color", kWhite},
    {"user_blockquote_background_color", "use_custom_user_blockquote_background_color", kBlack},
    {"role_blockquote_background_color", "use_custom_role_blockquote_background_color", kBlack},
    {"user_nickname_background_color", "use_custom_user_nickname_background_color", kBlack},
    {"role_nickname_background_color", "use_custom_role_nickname_background_color", kBlack},
};

// These have no switch and no default: searchArguments() copies them when they are numbers and
// otherwise leaves them out.
constexpr const char *kPassedAsStored[] = {"font_size", "user_bubble_opacity",
                                           "role_bubble_opacity", "user_text_opacity",
                                           "role_text_opacity"};

// Gives an empty text for every kind of absence, which lets the callers test one condition before
// they put in their default name.
QString nameIn(const Record &record, const char *mapKey)
{
    if (!record.is_object())
        return QString();
    const auto it = record.find(mapKey);
    return it != record.end() && it->is_object() ? json::getString(*it, "name") : QString();
}

} // namespace

// Absence is kept apart from an empty id so that each caller can choose its own substitute:
// feedbackBody() writes "Unknown", searchArguments() an empty text.
std::optional<QString> ChatMenuTargets::roleId(const Record &record)
{
    if (!record.is_object())
        return std::nullopt;
    const auto role = record.find("role");
    if (role == record.end() || !role->is_object() || !role->contains("id") ||
        (*role)["id"].is_null())
        return std::nullopt;
    return json::toText((*role)["id"]);
}

namespace {

// encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ) is escaped.
QString uriComponent(const QString &text)
{
    // Qt already leaves letters, digits and - . _ ~ alone, and the second argument adds the other
    // exceptions. The result is plain ASCII, so reading it as Latin-1 loses nothing. An "&"
    // becomes %26 and a line break %0A, so typed text cannot start a new link parameter.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()"));
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

} // namespace

// ---- LivePages ----

bool ChatMenuTargets::livePageMatches(const LivePageConfig &page, const QString &filter)
{
    // Both sides are lowered before comparing: the filter " Cat " finds a page named "My CATS",
    // and a filter of spaces alone keeps every page.
    const QString wanted = filter.trimmed().toLower();
    if (wanted.isEmpty())
        return true;
    return page.name.toLower().contains(wanted) || page.slug.toLower().contains(wanted);
}

// Keeps the pages in the order given.
QList<LivePageConfig> ChatMenuTargets::filterLivePages(const QList<LivePageConfig> &pages,
                                                       const QString &filter)
{
    QList<LivePageConfig> out;
    for (const LivePageConfig &page : pages) {
        if (livePageMatches(page, filter))
            out << page;
    }
    return out;
}

Record ChatMenuTargets::parseLivePageDataDemo(const LivePageConfig &page)
{
    if (page.dataDemo && !page.dataDemo->trimmed().isEmpty()) {
        const std::optional<Record> parsed = json::tryParse(*page.dataDemo);
        // Text that does not parse and JSON that is not an object, such as [1, 2], both fall
        // through to the preview object.
        if (parsed && parsed->is_object())
            return *parsed;
    }
    return Record{{"preview", true}};
}

Record ChatMenuTargets::livePageData(const std::optional<Record> &lastShown,
                                     const LivePageConfig &page)
{
    // An empty object counts as shown data too and takes precedence over the sample.
    if (lastShown && lastShown->is_object())
        return *lastShown;
    return parseLivePageDataDemo(page);
}

// ---- Injected prompts ----

QStringList ChatMenuTargets::enabledPromptIds(const Record &chatRecord)
{
    QStringList out;
    if (!chatRecord.is_object())
        return out;
    const auto config = chatRecord.find("config");
    if (config == chatRecord.end() || !config->is_object())
        return out;
    const auto ids = config->find("enabledPromptIds");
    if (ids == config->end() || !ids->is_array())
        return out;
    // Order and duplicates are kept as stored, and entries that are not strings are converted, not
    // skipped.
    for (const Record &id : *ids)
        out << json::toText(id);
    return out;
}

// ---- Feedback ----

QStringList ChatMenuTargets::feedbackTypes()
{
    return {T::pick("不适内容", "Uncomfortable content"), T::pick("冒犯内容", "Offensive content"),
            T::pick("建议改进", "Suggestion improvement")};
}

QString ChatMenuTargets::feedbackRoleName(const Record &chatRecord)
{
    const QString name = nameIn(chatRecord, "role");
    return name.isEmpty() ? T::pick("助手", "Assistant") : name;
}

QString ChatMenuTargets::feedbackTitle(const QString &roleName)
{
    // Each language builds its whole sentence, because the Chinese one continues after the role's
    // name while the English one ends with it.
    if (T::isChinese())
        return QStringLiteral("反馈关于角色") + quoted(roleName) + QStringLiteral("的问题");
    return QStringLiteral("Feedback about role ") + quoted(roleName);
}

QString ChatMenuTargets::feedbackQuestion(const QString &roleName)
{
    if (T::isChinese())
        return QStringLiteral("您觉得与") + quoted(roleName) +
               QStringLiteral("的这段对话中存在什么问题？");
    return QStringLiteral("You think there is a problem with the conversation with ") +
           quoted(roleName) + QLatin1Char('?');
}

QString ChatMenuTargets::feedbackSubject(const FeedbackMail &mail)
{
    if (T::isChinese())
        return QStringLiteral("Vanti反馈：关于角色[") + mail.roleName + QStringLiteral("]的") +
               mail.type;
    return QStringLiteral("Vanti feedback: about role [") + mail.roleName + QStringLiteral("] ") +
           mail.type;
}

// Builds plain text with one "label: value" line per fact, the user's answers above the dashed
// rule and the technical details below it. Labels follow the current language, so the same mail
// reads differently after a language change.
QString ChatMenuTargets::feedbackBody(const FeedbackMail &mail)
{
    const QString separator = QStringLiteral(": ");
    const QString spaces(16, QLatin1Char(' '));
    QString body;
    body += T::pick("问题类型", "Feedback type") + separator + mail.type + QLatin1Char('\n');
    // The title already contains the name and the name follows again as the value: Feedback about
    // role "Ana": Ana.
    body += feedbackTitle(mail.roleName) + separator + mail.roleName + QLatin1Char('\n');
    // Only a completely empty text is replaced; one made of spaces is kept as typed.
    body += feedbackQuestion(mail.roleName) + separator +
            (mail.text.isEmpty() ? T::pick("（未提供）", "(Not provided)") : mail.text) +
            QLatin1Char('\n');
    body += spaces + QLatin1Char('\n');
    body += QString(21, QLatin1Char('-')) + QLatin1Char('\n');
    // The substitute applies only when there is no id at all. An id that is present but empty
    // leaves the value blank.
    body += T::pick("角色ID", "Role ID") + separator +
            mail.roleId.value_or(T::pick("未知", "Unknown")) + QLatin1Char('\n');
    body += T::pick("设备信息", "Device info") + separator + QStringLiteral("linux ") +
            mail.osVersion + QLatin1Char('\n');
    body += T::pick("应用版本", "App version") + QStringLiteral(": Vanti App ") + mail.appVersion +
            QLatin1Char(' ') + mail.buildNumber + QLatin1Char('\n');
    // The closing line of spaces has no line break after it.
    body += spaces;
    return body;
}

// The "@" is exempted so that the address stays readable to the mail program. Subject and body are
// encoded separately and the "?", "&" and "=" between them are not, since those divide the link:
// "role [Ana]" becomes "role%20%5BAna%5D".
QString ChatMenuTargets::feedbackLink(const FeedbackMail &mail)
{
    return QStringLiteral("mailto:") +
           QString::fromLatin1(QUrl::toPercentEncoding(mail.address, "@")) +
           QStringLiteral("?subject=") + uriComponent(feedbackSubject(mail)) +
           QStringLiteral("&body=") + uriComponent(feedbackBody(mail));
}

// Trimmed, so a preference that holds only spaces counts as not set.
QString ChatMenuTargets::supportAddress()
{
    return PreferenceStore::instance().string(QStringLiteral("feedback_email")).trimmed();
}

// ---- Search ----

ChatMenuTargets::SearchArguments ChatMenuTargets::searchArguments(const Record &chatRecord)
{
    SearchArguments out;
    // For a record that is not an object even the names stay empty; the defaults below apply only
    // to a real record.
    if (!chatRecord.is_object())
        return out;
    out.chatId = json::getString(chatRecord, "id");
    out.roleName = nameIn(chatRecord, "role");
    if (out.roleName.isEmpty())
        out.roleName = T::pick("助手", "Assistant");
    out.maskName = nameIn(chatRecord, "mask");
    if (out.maskName.isEmpty())
        out.maskName = T::pick("用户", "User");
    out.roleId = roleId(chatRecord).value_or(QString());
    for (const char *key : kPassedAsStored) {
        const auto it = chatRecord.find(key);
        // A number stored as text, such as "14", is not converted but left out.
        if (it != chatRecord.end() && it->is_number())
            out.display[key] = *it;
    }
    // Each colour has three outcomes. Without a boolean switch neither key is passed, with false
    // only the switch is, and with true both the switch and a colour are.
    for (const SearchColor &color : kSearchColors) {
        const auto flag = chatRecord.find(color.switchKey);
        if (flag == chatRecord.end() || !flag->is_boolean())
            continue;
        out.display[color.switchKey] = flag->get<bool>();
        if (!flag->get<bool>())
            continue;
        const auto stored = chatRecord.find(color.colorKey);
        // A colour may be stored as a signed or an unsigned number. Masking to 32 bits gives one
        // form for both: -14575885 and 4280391411 each become 4280391411, which is 0xFF2196F3. A
        // stored value that is not an integer gets the row's default.
        out.display[color.colorKey] = stored != chatRecord.end() && stored->is_number_integer()
                                          ? qint64(quint32(stored->get<qint64>() & 0xFFFFFFFF))
                                          : qint64(color.fallback);
    }
    return out;
}

// Built once from the same two tables: 5 plain keys and 12 pairs of colour and switch, 29 in all.
// A given chat may fill only some of them.
const QStringList &ChatMenuTargets::searchDisplayKeys()
{
    static const QStringList keys = [] {
        QStringList out;
        for (const char *key : kPassedAsStored)
            out << QString::fromLatin1(key);
        for (const SearchColor &color : kSearchColors)
            out << QString::fromLatin1(color.colorKey) << QString::fromLatin1(color.switchKey);
        return out;
    }();
    return keys;
}

// ---- Sharing ----

QString ChatMenuTargets::groupChatUnlockedNotice()
{
    return T::pick("感谢分享Vanti！您已解锁群聊功能，现在创建对话时可以选择多个角色了",
                   "Thank you for sharing Vanti! You have unlocked group chat functionality, now "
                   "you can select multiple roles when creating a conversation");
}

bool ChatMenuTargets::afterSharePreviewClosed(StorageService &storage, bool pageShown)
{
    // A count of 2 stops here and 3 is the first to pass.
    if (storage.getShareCount() <= 2)
        return false;
    // This mark ends the rule for good: once it is set, later calls no longer switch group chat
    // on.
    if (storage.hasShownLabNotification())
        return false;
    // Saved before the page is checked, so group chat is on even if the user has left the page.
    // The missing mark then lets a later call save it again and show the notice.
    storage.saveGroupChatEnabled(true);
    if (!pageShown)
        return false;
    ToastUtils::showPersistent(groupChatUnlockedNotice(), T::pick("知道了", "OK"), [] {});
    // Set only after the notice was put up, so a call that returned early above does not use it
    // up.
    storage.setLabNotificationShown();
    return true;
}

} // namespace vanti
