/*
 * Holds the role editor's data between a stored role config and the config that a save writes. The
 * constructor fills the fields from the given config or with defaults, setters and public members
 * change them, and buildConfig reads them without altering the state, so it can run many times in
 * one session. The given config stays as received, because buildConfig takes from it the keys the
 * editor doesn't handle. The list of available knowledge books arrives separately through
 * setAvailableKnowledgeBooks and never changes which books are enabled.
 */
#include "core/roles/RoleEditorState.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Ids.h"
#include "core/platform/NumberText.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/KnowledgeVectorFiles.h"
#include "core/storage/PathUtils.h"
#include "core/storage/RoleGreetings.h"
#include "core/storage/StorageService.h"

#include <QSet>
#include <cmath>

namespace vanti {

namespace {

const QString kRel = QStringLiteral("rel://");
const QString kFile = QStringLiteral("file://");

// A value of a given config as text: "" when absent, the text of a text, the JSON text of
// anything else (a role config holds only texts; an odd value is kept, not lost).
QString textOf(const Record &config, const std::string &key)
{
    const auto it = config.find(key);
    return it == config.end() ? QString() : json::toText(*it);
}

// A stored avatar or background as the editor keeps it. A file reference is the file (its
// reference made again from its path, so an absolute path under the documents folder becomes
// relative); a reference in any other form, or one that leads nowhere, is kept as stored.
QString keptMedia(const QString &stored)
{
    // Only these two prefixes are resolved to a path; inline data, a web address or a bare path
    // falls through to the last return.
    if (stored.startsWith(kFile) || stored.startsWith(kRel)) {
        const QString path = PathUtils::getAbsolutePath(stored);
        if (!path.isEmpty())
            return PathUtils::getRelativePath(path);
    }
    return stored;
}

// The prefix test covers both http and https addresses. Other text becomes a relative reference
// only here, when the config is written; until then idleVideo and talkingVideo hold the value as
// it was given.
QString videoReference(const QString &value)
{
    return value.startsWith(QLatin1String("http")) ? value : PathUtils::getRelativePath(value);
}

} // namespace

// The constructor loads each key listed here, but buildConfig names its text keys itself. A new
// text key therefore also needs a line in buildConfig and an entry in editorKeys.
const QStringList &RoleEditorState::textKeys()
{
    static const QStringList keys = {
        QStringLiteral("name"),          QStringLiteral("desp"),
        QStringLiteral("first_message"), QStringLiteral("language_params"),
        QStringLiteral("personality"),   QStringLiteral("scenario"),
        QStringLiteral("mes_example"),   QStringLiteral("system_prompt"),
        QStringLiteral("post_history_instructions"), QStringLiteral("creator_notes"),
        QStringLiteral("max_recall_count")};
    return keys;
}

// buildConfig skips these keys when it copies the rest of the given config. A key that it writes
// before that copy must be listed here, or the stored value would replace the edited one.
// "imported_image" is listed but not written, so it drops out of the saved config.
const QStringList &RoleEditorState::editorKeys()
{
    static const QStringList keys = {QStringLiteral("id"),
                                     QStringLiteral("name"),
                                     QStringLiteral("avatar"),
                                     QStringLiteral("desp"),
                                     QStringLiteral("first_message"),
                                     QStringLiteral("language_params"),
                                     QStringLiteral("personality"),
                                     QStringLiteral("scenario"),
                                     QStringLiteral("mes_example"),
                                     QStringLiteral("system_prompt"),
                                     QStringLiteral("post_history_instructions"),
                                     QStringLiteral("alternate_greetings"),
                                     QStringLiteral("creator_notes"),
                                     QStringLiteral("enabled_knowledge_books"),
                                     QStringLiteral("similarity_threshold"),
                                     QStringLiteral("max_recall_count"),
                                     QStringLiteral("speech_content_filter"),
                                     QStringLiteral("regex_enabled"),
                                     QStringLiteral("regex_settings_json"),
                                     QStringLiteral("is_pinned"),
                                     QStringLiteral("background"),
                                     QStringLiteral("idle_video"),
                                     QStringLiteral("talking_video"),
                                     QStringLiteral("imported_image")};
    return keys;
}

const QStringList &RoleEditorState::speechContentFilters()
{
    static const QStringList filters = {
        QStringLiteral("outside_brackets"), QStringLiteral("inside_half_quotes"),
        QStringLiteral("inside_full_quotes"), QStringLiteral("inside_corner_brackets")};
    return filters;
}

// A config that is not a JSON object counts as none: isEditing() is then false and the defaults of
// a new role apply.
RoleEditorState::RoleEditorState(const std::optional<Record> &config)
    : m_given(config && config->is_object() ? config : std::nullopt),
      m_all(T::pick("全部", "All"))
{
    // Set before the early return below, so a new role and a loaded one both start with a valid
    // group list and selection.
    m_groups = {m_all};
    m_selectedGroup = m_all;
    m_text.insert(QStringLiteral("max_recall_count"), QStringLiteral("5"));
    if (!m_given) {
        m_id = newUuid();
        m_greetings = {QString()};
        return;
    }

    const Record &given = *m_given;
    // A new id is drawn only when the key is missing; an id that is present but empty is kept as
    // it is.
    m_id = given.contains("id") ? textOf(given, "id") : newUuid();
    for (const QString &key : textKeys())
        m_text.insert(key, textOf(given, toStd(key)));
    // The loop above stored an empty text for an absent key, over the default set earlier, so the
    // default is put back. A count stored as empty text stays empty.
    if (!given.contains("max_recall_count"))
        m_text.insert(QStringLiteral("max_recall_count"), QStringLiteral("5"));

    // Greetings joined with "|||", or in older configs one per line.
    const QString greetings = textOf(given, "alternate_greetings");
    if (greetings.isEmpty())
        m_greetings = {QString()};
    else
        setAlternateGreetingsFromList(RoleGreetings::split(greetings));

    // Without this check an absent key would replace the member's default filter with an empty
    // text.
    if (given.contains("speech_content_filter"))
        speechContentFilter = textOf(given, "speech_content_filter");

    if (given.contains("enabled_knowledge_books")) {
        // Splitting an empty text gives one empty entry, so blank names are dropped: "" enables no
        // book, and "a,,b" enables a and b.
        for (const QString &name : textOf(given, "enabled_knowledge_books").split(QLatin1Char(',')))
            if (!name.isEmpty())
                enabledKnowledgeBooks << name;
    }

    if (given.contains("similarity_threshold")) {
        // Text and number can differ after loading: a stored "high" stays in m_thresholdText while
        // m_threshold becomes 0.5. buildConfig writes the number.
        m_thresholdText = textOf(given, "similarity_threshold");
        m_threshold = parseThreshold(m_thresholdText);
    }

    // The presence of the key decides, even if its text is empty. The avatar then stays empty
    // until it is set from outside, and canAutoSave refuses until that happens.
    if (given.contains("imported_image")) {
        // The picture is adopted as avatar and background; the stored ones are not read.
        m_importedImage = PathUtils::getAbsolutePath(textOf(given, "imported_image"));
    } else {
        avatar = keptMedia(textOf(given, "avatar"));
        background = keptMedia(textOf(given, "background"));
    }
    if (const QString idle = textOf(given, "idle_video"); !idle.isEmpty())
        idleVideo = idle;
    if (const QString talking = textOf(given, "talking_video"); !talking.isEmpty())
        talkingVideo = talking;

    regexEnabled = RegexRuleCodec::readEnabled(given, RegexRuleHolder::roleConfig);
    m_storedRules = RegexRuleCodec::readRules(given, RegexRuleHolder::roleConfig);
    // The editable list starts as a copy. m_storedRules stays as read, because buildConfig passes
    // both to textToStore.
    rules = m_storedRules.rules;
}

// ---- Greetings ----

void RoleEditorState::setGreetingField(int index, const QString &text)
{
    // The text is kept as typed, blanks included; trimming happens when alternateGreetingsAsList
    // reads the fields.
    if (index >= 0 && index < m_greetings.size())
        m_greetings[index] = text;
}

void RoleEditorState::addAlternateGreeting(const QString &text)
{
    m_greetings.append(text);
}

void RoleEditorState::removeAlternateGreeting(int index)
{
    // Removing the last field leaves the list empty; no blank field is added here, unlike in
    // setAlternateGreetingsFromList.
    if (index >= 0 && index < m_greetings.size())
        m_greetings.removeAt(index);
}

void RoleEditorState::setAlternateGreetingsFromList(const QStringList &greetings)
{
    // The argument must not be the list returned by greetingFields(): that is a reference to
    // m_greetings, which is emptied here before the loop reads the argument.
    m_greetings.clear();
    for (const QString &greeting : greetings) {
        const QString trimmed = greeting.trimmed();
        if (!trimmed.isEmpty())
            m_greetings.append(trimmed);
    }
    if (m_greetings.isEmpty())
        m_greetings.append(QString());
}

void RoleEditorState::setAlternateGreetingsFromString(const QString &text)
{
    // "Hi\n\n Bye " gives the two fields "Hi" and "Bye".
    setAlternateGreetingsFromList(text.split(QLatin1Char('\n')));
}

QStringList RoleEditorState::alternateGreetingsAsList() const
{
    QStringList out;
    for (const QString &field : m_greetings) {
        const QString trimmed = field.trimmed();
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

QString RoleEditorState::alternateGreetingsAsString() const
{
    // A greeting that contains a line break would come back from setAlternateGreetingsFromString
    // as several. buildConfig stores the list through RoleGreetings::join instead.
    return alternateGreetingsAsList().join(QLatin1Char('\n'));
}

// ---- Knowledge books ----

void RoleEditorState::setKnowledgeBookEnabled(const QString &fileName, bool enabled)
{
    if (enabled) {
        // Enabling a book twice keeps its first position and adds no second entry.
        if (!enabledKnowledgeBooks.contains(fileName))
            enabledKnowledgeBooks.append(fileName);
    } else {
        // removeAll also clears repeated names, which a loaded config may contain since the
        // constructor doesn't filter them.
        enabledKnowledgeBooks.removeAll(fileName);
    }
}

void RoleEditorState::setAvailableKnowledgeBooks(const QList<Record> &books)
{
    m_available = books;
    // Rebuilt from scratch so that groups of an earlier list disappear. Books with the groups "A",
    // "", "B", "A" give the entries All, A, B.
    m_groups = {m_all};
    for (const Record &book : books) {
        const QString group = json::getString(book, "group");
        if (!group.isEmpty() && !m_groups.contains(group))
            m_groups << group;
    }
    // A selection that no longer exists would make filteredKnowledgeBooks return nothing.
    if (!m_groups.contains(m_selectedGroup))
        m_selectedGroup = m_all;
}

QList<Record> RoleEditorState::filteredKnowledgeBooks() const
{
    // The label itself marks "no filter", so it is compared as text. Books with an empty group
    // have no entry of their own in m_groups and are found under this one.
    if (m_selectedGroup == m_all)
        return m_available;
    QList<Record> out;
    for (const Record &book : m_available)
        if (json::getString(book, "group") == m_selectedGroup)
            out << book;
    return out;
}

QList<Record> RoleEditorState::usableKnowledgeBooks(
    const QList<Record> &books, const QStringList &selected,
    const std::function<bool(const QString &)> &isVectorized)
{
    // The set serves only for lookup. The result follows the order of books, not of selected.
    const QSet<QString> chosen(selected.cbegin(), selected.cend());
    QList<Record> out;
    for (const Record &book : books) {
        const QString name = json::getString(book, "fileName");
        // The set is asked first, so isVectorized runs only for selected books.
        if (chosen.contains(name) && isVectorized(name))
            out << book;
    }
    return out;
}

QCoro::Task<QList<Record>> RoleEditorState::loadUsableKnowledgeBooks()
{
    // The folder's listing (books and their vector files) waits for the disk.
    auto listing = worker::run([] { return StorageService().getKnowledgeBooks(); });
    const QStringList files = co_await std::move(listing);
    // The listing holds vector files beside the books, so one read answers both questions: a book
    // "a.txt" counts as vectorised when "a.txt.vector.json" is also listed. The callback below may
    // refer to this set because it is used only during the call.
    const QSet<QString> present(files.cbegin(), files.cend());
    const StorageService storage;
    co_return usableKnowledgeBooks(
        KnowledgeBookFiles::withMeta(storage, files), storage.getSelectedKnowledgeBooks(),
        [&present](const QString &name) {
            return present.contains(name + QStringLiteral(".vector.json"));
        });
}

// ---- Recall settings ----

void RoleEditorState::setSimilarityThreshold(double value)
{
    // Number and text are set together so that they agree. The value is taken without a range
    // check.
    m_threshold = value;
    m_thresholdText = shortestDoubleText(value);
}

double RoleEditorState::parseThreshold(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.5;
}

// ---- Saving ----

RoleEditorState::Validation RoleEditorState::validate(bool knowledgeSectionOpen) const
{
    Validation result;
    // Only an empty name fails here. A name made of spaces passes, though canAutoSave refuses it.
    if (text(QStringLiteral("name")).isEmpty())
        result.nameError = T::pick("请输入角色名称", "Please enter role name");
    if (knowledgeSectionOpen) {
        const QString count = text(QStringLiteral("max_recall_count"));
        bool ok = false;
        const qlonglong value = count.trimmed().toLongLong(&ok);
        // Empty text would fail the number test too, so it is checked first to get its own
        // message. " 3 " passes; "0", "2.5" and a lone space get the second message.
        if (count.isEmpty())
            result.maxRecallError =
                T::pick("请输入最大召回条数", "Please enter the maximum recall count");
        else if (!ok || value < 1)
            result.maxRecallError =
                T::pick("请输入大于0的整数",
                        "Please enter max recall count value cannot be less than one");
    }
    return result;
}

bool RoleEditorState::canAutoSave() const
{
    return !text(QStringLiteral("name")).trimmed().isEmpty() && hasAvatar();
}

bool RoleEditorState::needsOverwriteQuestion(const QList<Record> &storedRoles) const
{
    const QString name = text(QStringLiteral("name"));
    for (const Record &role : storedRoles) {
        // The test for the key matters when the typed name is empty: textOf gives "" for a missing
        // name, which would then match.
        if (!role.is_object() || !role.contains("name") || textOf(role, "name") != name)
            continue;
        // A stored role without an id counts as another role, even if m_id is empty.
        if (!role.contains("id") || textOf(role, "id") != m_id)
            return true;
    }
    return false;
}

Record RoleEditorState::buildConfig() const
{
    auto put = [](Record &out, const char *key, const QString &value) { out[key] = toStd(value); };
    Record out = Record::object();
    put(out, "id", m_id);
    put(out, "name", text(QStringLiteral("name")));
    put(out, "avatar", avatar);
    for (const char *key : {"desp", "first_message", "language_params", "personality", "scenario",
                            "mes_example", "system_prompt", "post_history_instructions"})
        put(out, key, text(QLatin1String(key)));
    put(out, "alternate_greetings", RoleGreetings::join(alternateGreetingsAsList()));
    put(out, "creator_notes", text(QStringLiteral("creator_notes")));
    put(out, "enabled_knowledge_books", enabledKnowledgeBooks.join(QLatin1Char(',')));
    // Written from the number, so a stored text that could not be parsed is replaced by the
    // fallback value.
    put(out, "similarity_threshold", shortestDoubleText(m_threshold));
    put(out, "max_recall_count", text(QStringLiteral("max_recall_count")));
    put(out, "speech_content_filter", speechContentFilter);
    put(out, "regex_enabled", RegexRuleCodec::enabledText(regexEnabled));
    put(out, "regex_settings_json", RegexRuleCodec::textToStore(m_storedRules, rules));
    // The pin is carried over from the given config, since the editor holds no field for it. The
    // loop below skips this key, so it has to be written here.
    put(out, "is_pinned",
        m_given && m_given->contains("is_pinned") ? textOf(*m_given, "is_pinned")
                                                  : QStringLiteral("false"));

    if (m_given) {
        const QStringList &own = editorKeys();
        for (auto it = m_given->begin(); it != m_given->end(); ++it) {
            if (own.contains(toQ(it.key())))
                continue;
            // Values of other types become text, so a number 5 is written as "5". Keys whose text
            // is empty are left out.
            const QString value = json::toText(it.value());
            if (!value.isEmpty())
                out[it.key()] = toStd(value);
        }
    }

    // The loop above skips the media keys, so clearing the background or a video removes its key
    // from the config instead of bringing back the stored value.
    if (!background.isEmpty())
        put(out, "background", background);
    if (idleVideo && !idleVideo->isEmpty())
        put(out, "idle_video", videoReference(*idleVideo));
    if (talkingVideo && !talkingVideo->isEmpty())
        put(out, "talking_video", videoReference(*talkingVideo));
    return out;
}

} // namespace vanti
