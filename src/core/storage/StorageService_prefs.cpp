// Preference keys of the global settings, the small record lists and the drafts.
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/InjectedPromptsRead.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/StorageHelpers.h"
#include "core/storage/StorageService.h"

#include <algorithm>
#include <mutex>

namespace vanti {

using namespace storage_detail;
using Shape = JsonPreference::Shape;

namespace {
// Applied on saving, after the new keyword is put in front, so the oldest entry is the one that
// drops out.
constexpr int kSearchHistoryLimit = 20;
const QString kInjectedPrompts = QStringLiteral("injected_prompts");
const QString kCustomPrompts = QStringLiteral("custom_prompts");
const QString kCommonTexts = QStringLiteral("common_texts");
const QString kDisplayDefaults = QStringLiteral("default_display_settings");
const QString kDrafts = QStringLiteral("draft_messages");
const QString kBallPosition = QStringLiteral("floating_ball_position");

// A change the store took: false only when it was refused at once (its later outcome is told
// to the user by the storage).
bool accepted(const QFuture<bool> &written)
{
    // isFinished() has to come first: result() on a running future would block the calling thread.
    // A write still under way therefore counts as accepted.
    return !written.isFinished() || written.result();
}
} // namespace

// ---- Global chat settings ----

std::optional<QString> StorageService::getSystemPrompt() const
{
    return prefs().getString(QStringLiteral("system_prompt"));
}

// 10 is what callers get until saveSystemPrompt() has stored a value. The other getters of this
// group likewise carry their default in the call.
int StorageService::getHistoryCount() const
{
    return int(prefs().integer(QStringLiteral("history_count"), 10));
}

int StorageService::getMaxTokens() const
{
    return int(prefs().integer(QStringLiteral("max_tokens"), 10000));
}

bool StorageService::getEnableTemperature() const
{
    return prefs().boolean(QStringLiteral("enable_temperature"), false);
}

double StorageService::getTemperature() const
{
    return prefs().number(QStringLiteral("temperature"), 0.0);
}

void StorageService::saveSystemPrompt(const QString &systemPrompt, int historyCount, int maxTokens,
                                      bool enableTemperature, double temperature)
{
    // Five keys, one file write; a refused write still reaches the user.
    PreferenceStore &store = prefs();
    store.setStringLater(QStringLiteral("system_prompt"), systemPrompt);
    store.setIntLater(QStringLiteral("history_count"), historyCount);
    store.setIntLater(QStringLiteral("max_tokens"), maxTokens);
    store.setBoolLater(QStringLiteral("enable_temperature"), enableTemperature);
    // Only the last future is watched; it can speak for the other four because all five keys go
    // out in one write. The outcome is filed under "system_prompt" as the name of the group, not
    // under the key set last. A key added here belongs before this call.
    writtenLater(store.setDoubleLater(QStringLiteral("temperature"), temperature),
                 QStringLiteral("system_prompt"));
}

bool StorageService::getGroupChatEnabled() const
{
    return prefs().boolean(QStringLiteral("group_chat_enabled"), false);
}

// Returns the outcome of the write, so a caller can wait for it; most setters here drop that
// future and leave the report to writtenLater().
QFuture<bool> StorageService::saveGroupChatEnabled(bool enabled)
{
    return writtenLater(prefs().setBoolLater(QStringLiteral("group_chat_enabled"), enabled),
                   QStringLiteral("group_chat_enabled"));
}

int StorageService::getGroupChatHistoryCount() const
{
    return int(prefs().integer(QStringLiteral("group_chat_history_count"), 20));
}

int StorageService::getGroupChatMaxTokens() const
{
    return int(prefs().integer(QStringLiteral("group_chat_max_tokens"), 20000));
}

void StorageService::saveGroupChatSettings(int historyCount, int maxTokens)
{
    PreferenceStore &store = prefs();
    store.setIntLater(QStringLiteral("group_chat_history_count"), historyCount);
    // As in saveSystemPrompt(), the last future stands for both keys and is reported under the
    // first one's name.
    writtenLater(store.setIntLater(QStringLiteral("group_chat_max_tokens"), maxTokens),
                 QStringLiteral("group_chat_history_count"));
}

int StorageService::getChatMessagePageSize() const
{
    return int(prefs().integer(QStringLiteral("chat_message_page_size"), 100));
}

void StorageService::setChatMessagePageSize(int pageSize)
{
    writtenLater(prefs().setIntLater(QStringLiteral("chat_message_page_size"), pageSize),
                   QStringLiteral("chat_message_page_size"));
}

// ---- Search history, share count, lab ----

QStringList StorageService::getSearchKeywordHistory() const
{
    return prefs().getStringList(QStringLiteral("search_keyword_history")).value_or(QStringList());
}

void StorageService::saveSearchKeywordHistory(const QString &keyword)
{
    // Saving a known keyword moves it to the front instead of doubling it: with a, b, c stored,
    // saving b gives b, a, c. With 20 others stored, a new one makes 21 and the last is cut off.
    QStringList history = getSearchKeywordHistory();
    history.removeAll(keyword);
    history.prepend(keyword);
    if (history.size() > kSearchHistoryLimit)
        history = history.mid(0, kSearchHistoryLimit);
    writtenLater(prefs().setStringListLater(QStringLiteral("search_keyword_history"), history),
                   QStringLiteral("search_keyword_history"));
}

void StorageService::clearSearchKeywordHistory()
{
    // Removing the key is enough, since the getter turns a missing value into an empty list.
    writtenLater(prefs().removeLater(QStringLiteral("search_keyword_history")),
                   QStringLiteral("search_keyword_history"));
}

int StorageService::getShareCount() const
{
    return int(prefs().integer(QStringLiteral("share_count"), 0));
}

void StorageService::incrementShareCount()
{
    // Counts up from the stored value, or from 0 when there is none, so the first call stores 1.
    writtenLater(prefs().setIntLater(QStringLiteral("share_count"), getShareCount() + 1),
                   QStringLiteral("share_count"));
}

bool StorageService::hasShownLabNotification() const
{
    return prefs().boolean(QStringLiteral("lab_notification_shown"), false);
}

void StorageService::setLabNotificationShown()
{
    writtenLater(prefs().setBoolLater(QStringLiteral("lab_notification_shown"), true),
                   QStringLiteral("lab_notification_shown"));
}

bool StorageService::isLabEnabled() const
{
    return prefs().boolean(QStringLiteral("lab_enabled"), false);
}

// ---- Floating ball ----

bool StorageService::isFloatingBallEnabled() const
{
    return prefs().boolean(QStringLiteral("floating_ball_enabled"), false);
}

QFuture<bool> StorageService::setFloatingBallEnabled(bool enabled)
{
    return writtenLater(prefs().setBoolLater(QStringLiteral("floating_ball_enabled"), enabled),
                   QStringLiteral("floating_ball_enabled"));
}

double StorageService::getFloatingBallAlpha() const
{
    return prefs().number(QStringLiteral("floating_ball_alpha"), 0.3);
}

// The stored level is kept within 0.0 to 1.0: 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN needs its
// own test because std::clamp compares, each comparison with NaN is false, and NaN would come back
// unchanged.
void StorageService::setFloatingBallAlpha(double alpha)
{
    // NaN is not a level either; it falls to the transparent end.
    const double clamped = std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
    writtenLater(prefs().setDoubleLater(QStringLiteral("floating_ball_alpha"), clamped),
                   QStringLiteral("floating_ball_alpha"));
}

std::optional<QPointF> StorageService::getFloatingBallPosition() const
{
    // Gives no position when nothing usable is stored, so the caller has to bring its own starting
    // place.
    const auto read = JsonPreference::read(prefs(), kBallPosition, Shape::Object);
    if (!read.value)
        return std::nullopt;
    const Record &obj = *read.value;
    const auto x = obj.find("x");
    const auto y = obj.find("y");
    // Both end() tests must stay ahead of the is_number() calls, which dereference the iterators.
    // A position with only one usable coordinate counts as none; whole numbers are accepted and
    // converted to double.
    if (x == obj.end() || y == obj.end() || !x->is_number() || !y->is_number())
        return std::nullopt;
    return QPointF(x->get<double>(), y->get<double>());
}

void StorageService::saveFloatingBallPosition(double x, double y)
{
    // The member names "x" and "y" and the object shape are what getFloatingBallPosition() looks
    // for, so the two methods have to change together.
    Record pos = Record::object();
    pos["x"] = x;
    pos["y"] = y;
    writtenLater(prefs().setStringLater(kBallPosition, json::dumpQ(pos)), kBallPosition);
}

std::optional<QString> StorageService::getFloatingBallLastRoute() const
{
    return prefs().getString(QStringLiteral("floating_ball_last_route"));
}

// Takes no argument: the one route that can be stored from here is fixed, and before the first
// call the getter returns no value.
void StorageService::setFloatingBallLastRoute()
{
    writtenLater(prefs().setStringLater(QStringLiteral("floating_ball_last_route"),
                                     QStringLiteral("/creator/shortcut")),
                   QStringLiteral("floating_ball_last_route"));
}

// ---- Cloud sync ----

QString StorageService::builtInCloudApiBaseUrl()
{
    return QStringLiteral("https://sync.vanti.app");
}

QString StorageService::getCloudApiBaseUrl() const
{
    // The built-in address applies as long as the key has no stored value; storing one through
    // setCloudApiBaseUrl() overrides it.
    return prefs().string(QStringLiteral("cloud_api_base_url"), builtInCloudApiBaseUrl());
}

void StorageService::setCloudApiBaseUrl(const QString &url)
{
    writtenLater(prefs().setStringLater(QStringLiteral("cloud_api_base_url"), url),
                   QStringLiteral("cloud_api_base_url"));
}

bool StorageService::getCloudChatSyncEnabled() const
{
    return prefs().boolean(QStringLiteral("cloud_chat_sync_enabled"), false);
}

void StorageService::setCloudChatSyncEnabled(bool enabled)
{
    writtenLater(prefs().setBoolLater(QStringLiteral("cloud_chat_sync_enabled"), enabled),
                   QStringLiteral("cloud_chat_sync_enabled"));
}

// ---- Injected prompts ----

namespace {
// Every send reads the injected prompts library: a library of thousands of prompts is parsed
// again only when the stored value changed (told by the store's revision of the key, without
// touching the text), and a list this app stored itself is remembered as it was given, without
// parsing it back.
class ParsedInjectedPrompts
{
public:
    static ParsedInjectedPrompts &instance()
    {
        // One instance for the whole process, shared by the direct read, the off-thread read and
        // the save. Its construction is thread-safe by the language; later access is covered by
        // the mutex.
        static ParsedInjectedPrompts cache;
        return cache;
    }
    // Returns the cached list only if it belongs to exactly this revision. Revision 0 stands for a
    // key without a value and is also the initial m_revision, so without the first test an unset
    // key would match the cache before anything was put into it.
    std::optional<QList<Record>> find(quint64 revision)
    {
        const std::lock_guard lock(m_mutex);
        if (revision != 0 && revision == m_revision)
            return m_prompts;
        return std::nullopt;
    }
    // Revision and list change under one lock, so find() cannot see a new revision paired with an
    // old list. There is a single slot: whatever was remembered before is replaced.
    void remember(quint64 revision, QList<Record> prompts)
    {
        const std::lock_guard lock(m_mutex);
        m_revision = revision;
        m_prompts = std::move(prompts);
    }

private:
    std::mutex m_mutex;
    quint64 m_revision = 0;
    QList<Record> m_prompts;
};
// Result of one parse, with two separate questions answered: `readable` is false when the text
// could not be used and `error` says why, while `remembered` is true only when a list was actually
// found. Missing text can thus be readable and still not be cached.
struct ParsedPrompts
{
    QList<Record> prompts;
    bool readable = true;
    bool remembered = false; // a list was read: the parse stands for its text
    QString error;
};

// Touches no shared state: may run on a worker.
ParsedPrompts parseInjectedPrompts(const std::optional<QString> &text)
{
    const auto read = JsonPreference::readText(text, Shape::List);
    ParsedPrompts out;
    out.readable = read.readable();
    out.error = read.error;
    out.remembered = read.value.has_value();
    if (read.value)
        out.prompts = toList(*read.value);
    return out;
}

// Runs after the parse, on the caller's side, because it touches the shared cache. A read that
// produced no list is not remembered, so the next read parses again and, if the text is
// unreadable, logs again.
void rememberParsed(quint64 revision, const ParsedPrompts &parsed)
{
    if (!parsed.readable)
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error parsing injected prompts: ") + parsed.error;
    if (parsed.remembered)
        ParsedInjectedPrompts::instance().remember(revision, parsed.prompts);
}
} // namespace

QList<Record> StorageService::getInjectedPrompts() const
{
    const PreferenceStore &store = prefs();
    // Taken before the text on purpose: should the value change in between, the newer list is
    // filed under the older revision, the next lookup misses, and it is parsed again. The other
    // order could file an old list under the new revision.
    const quint64 revision = store.revision(kInjectedPrompts);
    if (revision == 0)
        return {};
    if (std::optional<QList<Record>> known = ParsedInjectedPrompts::instance().find(revision))
        return *std::move(known);
    const ParsedPrompts parsed = parseInjectedPrompts(store.getString(kInjectedPrompts));
    rememberParsed(revision, parsed);
    return parsed.prompts;
}

// Same result as getInjectedPrompts(), with the parsing moved to a worker. Revision and value are
// both read before the first suspension, so they belong together, and `storage` is not used after
// it.
QCoro::Task<QList<Record>> readInjectedPromptsOffThread(const StorageService &storage)
{
    const PreferenceStore &store = storage.prefs();
    const quint64 revision = store.revision(kInjectedPrompts);
    // Has to come before prepared() is dereferenced below, which happens without a test and relies
    // on the key having a value.
    if (revision == 0)
        co_return QList<Record>();
    if (std::optional<QList<Record>> known = ParsedInjectedPrompts::instance().find(revision))
        co_return *std::move(known);
    // The stored value is copied as it is (its conversion to text is the worker's).
    auto stored = std::make_shared<const Record>(store.prepared(kInjectedPrompts)->value);
    // The worker shares ownership of the constant copy, so it stays valid however the store
    // changes meanwhile. A stored value that is not a string is passed on as no text at all, which
    // yields an empty list.
    auto parsing = worker::run([stored] {
        return parseInjectedPrompts(stored->is_string() ? std::optional<QString>(toQ(
                                                              stored->get_ref<const std::string &>()))
                                                        : std::nullopt);
    });
    ParsedPrompts parsed = co_await parsing;
    // A save may have cached a newer list while the worker was busy. Overwriting it with this
    // older revision costs one more parse but never serves an old list, because find() compares
    // revisions.
    rememberParsed(revision, parsed);
    // The explicit move is needed because a member of a local is not moved from implicitly;
    // without it the list object would be copied.
    co_return std::move(parsed.prompts);
}

// Stores the whole list and keeps the cache in step. The old value and the old revision are
// captured before the write, since afterwards they could no longer be obtained: the first is for
// putting back a refused list, the second for telling whether the new one reached memory at all.
QFuture<bool> StorageService::saveInjectedPrompts(const QList<Record> &prompts)
{
    PreferenceStore &store = prefs();
    std::shared_ptr<const PreferenceStore::Prepared> before;
    // `before` stays null when the key had no value.
    if (std::optional<PreferenceStore::Prepared> current = store.prepared(kInjectedPrompts))
        before = std::make_shared<const PreferenceStore::Prepared>(std::move(*current));
    const quint64 revisionBefore = store.revision(kInjectedPrompts);
    QFuture<bool> written;
    // A std::exception thrown while the write is being prepared becomes a finished future holding
    // false. accepted() then reports the refusal at once, and the callers below need no handler
    // for it.
    try {
        written = writtenLater(
            JsonPreference::writeLater(store, kInjectedPrompts, toArray(prompts), Shape::List),
            kInjectedPrompts);
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "injected prompts not saved:" << e.what();
        return QtFuture::makeReadyFuture(false);
    }
    // A refused list goes from memory again, unless a later change replaced it meanwhile. (A
    // list that never reached memory, its old value not kept aside, leaves the cache alone.)
    const quint64 stored = store.revision(kInjectedPrompts);
    // An unchanged revision means the store still holds what it held, so there is nothing to cache
    // or to put back, and the plain outcome is returned.
    if (stored != 0 && stored != revisionBefore) {
        // Possible only after the write, when the new revision is known. The next read then finds
        // the list without parsing the text just produced.
        ParsedInjectedPrompts::instance().remember(stored, prompts);
        return JsonPreference::restoredIfRefused(store, kInjectedPrompts, std::move(before),
                                                 std::move(written));
    }
    return written;
}

bool StorageService::addInjectedPrompt(Record prompt)
{
    if (!prompt.is_object())
        return false;
    // Replaces any id the caller had set. It is stored as text, the form in which update and
    // delete compare ids.
    prompt["id"] = toStd(QString::number(Clock::nowMs()));
    QList<Record> prompts = getInjectedPrompts();
    prompts.append(std::move(prompt));
    return accepted(saveInjectedPrompts(prompts));
}

// Replaces the first stored prompt with the same id by the given one as a whole, without merging
// members, and keeps its place in the list. If no id matches, it returns false and nothing is
// written.
bool StorageService::updateInjectedPrompt(const Record &prompt)
{
    // The id has to be present before it is read below: `prompt` is const, and indexing a const
    // JSON object with a missing key is undefined.
    if (!prompt.is_object() || !prompt.contains("id"))
        return false;
    // Ids compare in their text form, as the delete below does: older imports could store a
    // number where the screens hand back its text.
    const QString id = json::toText(prompt["id"]);
    QList<Record> prompts = getInjectedPrompts();
    for (Record &stored : prompts) {
        if (stored.is_object() && stored.contains("id") && json::toText(stored["id"]) == id) {
            stored = prompt;
            return accepted(saveInjectedPrompts(prompts));
        }
    }
    return false;
}

bool StorageService::deleteInjectedPrompt(const QString &id)
{
    QList<Record> prompts = getInjectedPrompts();
    // Every entry with this id goes, and entries that are no objects or have no id stay.
    prompts.removeIf([&](const Record &p) {
        return p.is_object() && p.contains("id") && json::toText(p["id"]) == id;
    });
    // Saved even when nothing matched, so the result tells whether the store took the list, not
    // whether the id was found.
    return accepted(saveInjectedPrompts(prompts));
}

// The given list replaces the stored one entirely. Callers must pass every prompt in its new
// order, since one left out is deleted.
bool StorageService::reorderInjectedPrompts(const QList<Record> &prompts)
{
    return accepted(saveInjectedPrompts(prompts));
}

// ---- Custom prompts, common texts, shortcuts ----

Record StorageService::getCustomPrompts() const
{
    const auto read = JsonPreference::read(prefs(), kCustomPrompts, Shape::Object);
    // Unreadable text throws here, where the common texts below fall back to an empty list, so the
    // caller can tell damaged prompts from none. A missing value is no error and gives an empty
    // object.
    if (!read.readable()) {
        qCWarning(lcStorage) << "custom prompts unreadable:" << read.error;
        throw VantiError(T::pick("无法读取自定义提示词: ", "Cannot read the custom prompts: ") +
                         read.error);
    }
    return read.value ? *read.value : Record::object();
}

void StorageService::saveCustomPrompts(const Record &prompts)
{
    // Anything other than an object is stored as an empty object, which keeps the value in the
    // shape that getCustomPrompts() asks for.
    writtenLater(JsonPreference::writeLater(prefs(), kCustomPrompts,
                                         prompts.is_object() ? prompts : Record::object(),
                                         Shape::Object),
                   kCustomPrompts);
}

QList<Record> StorageService::getCommonTexts() const
{
    const auto read = JsonPreference::read(prefs(), kCommonTexts, Shape::List);
    // Unreadable text is only logged; the caller gets the same empty list as when nothing was
    // stored.
    if (!read.readable())
        qCWarning(lcStorage) << "common texts unreadable:" << read.error;
    return read.value ? toList(*read.value) : QList<Record>();
}

void StorageService::saveCommonTexts(const QList<Record> &texts)
{
    writtenLater(JsonPreference::writeLater(prefs(), kCommonTexts, toArray(texts), Shape::List),
                   kCommonTexts);
}

QStringList StorageService::getShortcutFavorites() const
{
    return prefs().getStringList(QStringLiteral("shortcut_favorites")).value_or(QStringList());
}

void StorageService::saveShortcutFavorites(const QStringList &ids)
{
    // Order and duplicates are stored as given, unlike in the search history.
    writtenLater(prefs().setStringListLater(QStringLiteral("shortcut_favorites"), ids),
                   QStringLiteral("shortcut_favorites"));
}

// ---- Display defaults ----

std::optional<Record> StorageService::getDefaultDisplaySettings() const
{
    const auto read = JsonPreference::read(prefs(), kDisplayDefaults, Shape::Object);
    if (!read.readable())
        qCWarning(lcStorage).noquote() << QStringLiteral("解析默认显示设置失败: ") + read.error;
    // No value means either that nothing is stored or that the text was unreadable; the log line
    // above is the only difference.
    return read.value;
}

// Settings that are not an object are stored as an empty object, and the getter then returns that
// empty object. To get back to "no defaults stored", use clearDefaultDisplaySettings().
void StorageService::saveDefaultDisplaySettings(const Record &settings)
{
    writtenLater(JsonPreference::writeLater(prefs(), kDisplayDefaults,
                                         settings.is_object() ? settings : Record::object(),
                                         Shape::Object),
                   kDisplayDefaults);
}

void StorageService::clearDefaultDisplaySettings()
{
    writtenLater(JsonPreference::removeLater(prefs(), kDisplayDefaults, Shape::Object),
                   kDisplayDefaults);
}

// ---- Drafts ----

namespace {
// Drafts report a failed write to the log alone and do not go through writtenLater(). The
// continuation owns a copy of the line and uses nothing of the service, so it may run after the
// caller has returned, on whichever thread finishes the write.
void logIfRefused(QFuture<bool> written, const QString &line)
{
    written.then([line](bool ok) {
        if (!ok)
            qCWarning(lcStorage).noquote() << line;
    });
}

// Chat id -> draft text; every stored value in its text form.
Record readDrafts(const PreferenceStore &store)
{
    const auto read = JsonPreference::read(store, kDrafts, Shape::Object);
    if (!read.readable())
        qCWarning(lcStorage).noquote() << QStringLiteral("解析草稿消息失败: ") + read.error;
    // Built anew, so callers can change it freely before writing it back. It stays empty when
    // nothing is stored or nothing could be read.
    Record drafts = Record::object();
    if (read.value)
        for (auto it = read.value->begin(); it != read.value->end(); ++it)
            drafts[it.key()] = toStd(json::toText(it.value()));
    return drafts;
}
} // namespace

QString StorageService::getDraftMessage(const QString &chatId) const
{
    try {
        const Record drafts = readDrafts(prefs());
        const auto it = drafts.find(toStd(chatId));
        // A chat without a draft gives an empty string, the same answer as a failed read below.
        return it == drafts.end() ? QString() : json::toText(*it);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("获取草稿消息失败: ") + toQ(e.what());
        return {};
    }
}

void StorageService::saveDraftMessage(const QString &chatId, const QString &text)
{
    try {
        // All drafts share one key, so changing one means reading the whole map, replacing this
        // chat's entry and writing the map back. Empty text is kept as an entry, which reads the
        // same as no draft.
        Record drafts = readDrafts(prefs());
        drafts[toStd(chatId)] = toStd(text);
        // Written as the user types: batched, never a file write per keystroke.
        logIfRefused(JsonPreference::writeLater(prefs(), kDrafts, drafts, Shape::Object),
                     QStringLiteral("保存草稿消息失败: write failed"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("保存草稿消息失败: ") + toQ(e.what());
    }
}

void StorageService::clearSentDraft(const QString &chatId)
{
    // Deletion comes first so that the flush carries it. The removal alone would be batched like
    // any draft change, and the sent text could return as a draft if the app ended before that
    // write.
    deleteDraftMessage(chatId);
    logIfRefused(prefs().flushAsync(), QStringLiteral("删除草稿消息失败: write failed"));
}

void StorageService::deleteDraftMessage(const QString &chatId)
{
    try {
        Record drafts = readDrafts(prefs());
        // erase() returns the number of entries removed; for a chat without a draft that is 0 and
        // no write is queued.
        if (drafts.erase(toStd(chatId)) == 0)
            return;
        logIfRefused(JsonPreference::writeLater(prefs(), kDrafts, drafts, Shape::Object),
                     QStringLiteral("删除草稿消息失败: write failed"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("删除草稿消息失败: ") + toQ(e.what());
    }
}

} // namespace vanti
