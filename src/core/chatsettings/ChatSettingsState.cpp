/*
 * Keeps the working copy of one chat's settings between the record handed in and the one handed
 * back. The constructor and setRecord put starting values into m_values; loadNow then reads the
 * stored lists and refills the values and chosen ids from m_record. From there the setters change
 * m_values, the chosen ids or the prompt set and emit changed, while savedRecord lays all of these
 * over a copy of m_record. List edits take another path: they change the member list first, then
 * storeList hands the whole list to the storage at once.
 */
#include "core/chatsettings/ChatSettingsState.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/storage/MaskConfigList.h"
#include "core/storage/StorageService.h"

#include <QCoroTimer>
#include <QPointer>
#include <chrono>
#include <cmath>
#include <functional>

namespace vanti {

namespace {

// Upper bound shared by setOverrideText and validateOverride. The two must agree on it, so that a
// text shown without a message is also one whose number was taken.
constexpr qint64 kOverrideMax = 9999999999999LL;

// The text of a config entry (empty when absent or not text).
QString entryText(const Record &entry, std::string_view key)
{
    return json::getString(entry, key);
}

// Only a text id can match. An entry with a numeric id is never found, although loadNow turns the
// ids of the chat's own configs into text.
bool hasId(const Record &entry, const QString &id)
{
    const Record value = json::valueOrNull(entry, "id");
    return value.is_string() && toQ(value.get_ref<const std::string &>()) == id;
}

// Replaces the entry of the result's id, else appends the result.
void putById(QList<Record> &list, const Record &result)
{
    const QString id = entryText(result, "id");
    for (Record &entry : list) {
        // An empty id matches nothing, so a result without an id is appended each time instead of
        // overwriting another entry that has an empty id.
        if (!id.isEmpty() && hasId(entry, id)) {
            entry = result;
            return;
        }
    }
    list.append(result);
}

// Replaces the first entry of the id with the result, adjusted from the entry it replaces.
void replaceChosen(QList<Record> &list, const QString &id, const Record &result,
                   const std::function<void(const Record &old, Record &edited)> &keep = {})
{
    for (Record &entry : list) {
        if (hasId(entry, id)) {
            // The result is copied first because keep needs the old entry still in place to read
            // from. When no entry has the id the list stays as it is and nothing is reported, so
            // callers check the selection beforehand.
            Record edited = result;
            if (keep)
                keep(entry, edited);
            entry = std::move(edited);
            return;
        }
    }
}

// The integer part of a slider value (29.7 shows 29). Slider steps of 0.01 scaled by 100 land
// just below the whole number (0.29 * 100 is 28.999…), which must still show 29.
QString wholePart(double value)
{
    // Rounding to six decimals comes before the cut: 28.999999999999996 becomes 29.0 and shows 29,
    // while 29.7 stays 29.7 and also shows 29.
    return QString::number(qint64(std::trunc(std::round(value * 1e6) / 1e6)));
}

// For keys that must be in the table. Q_ASSERT is gone in release builds, so a key renamed in the
// table has to be renamed at the callers as well.
const ChatSettingKey &keyOf(std::string_view key)
{
    const ChatSettingKey *entry = ChatSettingKeys::find(key);
    Q_ASSERT(entry);
    return *entry;
}

} // namespace

// A record that is not an object is replaced by an empty one and a null storage by a new
// StorageService, so the other methods use both without checking.
ChatSettingsState::ChatSettingsState(Record record, std::shared_ptr<StorageService> storage,
                                     QObject *parent)
    : QObject(parent), m_record(record.is_object() ? std::move(record) : Record::object()),
      m_storage(storage ? std::move(storage) : std::make_shared<StorageService>())
{
    m_lastImmediate = m_record;
    applyInitialValues();
}

ChatSettingsState::~ChatSettingsState() = default;

void ChatSettingsState::setRecord(Record record)
{
    // Leaves the status, the lists, the chosen ids and the override texts alone. Those are filled
    // by loadNow, which has to run afterwards for them to follow the new record.
    m_record = record.is_object() ? std::move(record) : Record::object();
    m_lastImmediate = m_record;
    applyInitialValues();
    Q_EMIT changed();
}

QString ChatSettingsState::chatId() const
{
    return json::toText(json::valueOrNull(m_record, "id"));
}

void ChatSettingsState::applyInitialValues()
{
    // Config keys get no entry in m_values: the role, mask and API config are held as chosen ids
    // and only become records again in savedRecord.
    for (const ChatSettingKey &key : ChatSettingKeys::all())
        if (key.kind != ChatSettingKind::Config)
            m_values[std::string(key.key)] = key.defaultValue;
    // Until the load: a small budget rather than the defaults, the title of the record, and
    // the two switches other tabs show at once.
    m_values["conversation_max_tokens"] = std::int64_t(10000);
    m_values["conversation_history_count"] = std::int64_t(10);
    for (const char *key : {"title", "show_status_bar", "sync_to_cloud_enabled"})
        m_values[key] = ChatSettingKeys::read(keyOf(key), m_record);
}

QCoro::Task<void> ChatSettingsState::load()
{
    // The page may be closed and this object destroyed while the coroutine sleeps. The guarded
    // pointer turns null then, and the check after the wait keeps loadNow from running on a dead
    // object.
    QPointer<ChatSettingsState> self(this);
    // The page shows first; its values follow.
    auto shown = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await shown;
    if (self)
        loadNow();
}

void ChatSettingsState::loadNow()
{
    // Read into locals first: if the last read throws, the three lists already read are dropped
    // and the members keep what they had.
    QList<Record> roles;
    QList<Record> masks;
    QList<Record> apis;
    QList<Record> prompts;
    try {
        roles = m_storage->getRoleConfigs();
        masks = m_storage->getMaskConfigs();
        apis = m_storage->getApiConfigs();
        prompts = m_storage->getInjectedPrompts();
    } catch (const std::exception &e) {
        // Any status but Loaded keeps isLoaded false, so canSave and the list edits refuse. A
        // later loadNow that succeeds sets Loaded and clears the error.
        m_status = LoadStatus::Failed;
        m_loadError = describeError(e);
        qCWarning(lcStorage).noquote() << "Chat settings could not be loaded:" << m_loadError;
        Q_EMIT loadFailed(m_loadError);
        return;
    }

    m_roles = std::move(roles);
    m_masks = std::move(masks);
    m_apis = std::move(apis);
    m_promptLibrary = std::move(prompts);
    // The unfiltered library is also kept in m_promptLibrary, because relabel hands it over again
    // after a language change.
    m_prompts.setLibrary(m_promptLibrary);
    m_prompts.setEnabledIds(ManualPromptGroups::enabledIdsOf(m_record));
    m_prompts.selectGroup(InjectedPrompt::allGroupLabel());

    // Takes only the id out of the chat's copy of a config; a missing or null id means nothing is
    // chosen. The id is kept even when no stored entry has it: selectedRole then gives none, but
    // savedRecord still writes the chat's own copy.
    auto idOf = [this](std::string_view key) -> std::optional<QString> {
        const Record config = json::valueOrNull(m_record, key);
        const Record id = json::valueOrNull(config, "id");
        if (id.is_null())
            return std::nullopt;
        return json::toText(id);
    };
    m_roleId = idOf("role");
    m_maskId = idOf("mask");
    m_apiId = idOf("api");

    // The "config" entry is skipped because its enabled prompt ids now live in m_prompts, and
    // savedRecord builds the entry from there.
    for (const ChatSettingKey &key : ChatSettingKeys::all())
        if (key.kind != ChatSettingKind::Config && key.key != "config")
            m_values[std::string(key.key)] = ChatSettingKeys::read(key, m_record);
    // The field texts are set from the loaded numbers without a range check. A stored budget of 50
    // shows as 50, together with the minimum message from validateOverride.
    m_maxTokensText = QString::number(whole("conversation_max_tokens"));
    m_historyCountText = QString::number(whole("conversation_history_count"));

    // The status changes before the signals, so that slots already see isLoaded as true.
    m_status = LoadStatus::Loaded;
    m_loadError.clear();
    Q_EMIT loaded();
    Q_EMIT listsChanged();
    Q_EMIT changed();
}

void ChatSettingsState::relabel()
{
    // A group named like the All label of one language is a group of its own in the other.
    m_prompts.setLibrary(m_promptLibrary);
    Q_EMIT changed();
}

// ---- Values ----

Record ChatSettingsState::value(std::string_view key) const
{
    // Reads the working values, unsaved edits included. A Config key has no entry here and gives
    // null.
    return json::valueOrNull(m_values, key);
}

bool ChatSettingsState::flag(std::string_view key) const
{
    return json::getBool(m_values, key);
}

qint64 ChatSettingsState::whole(std::string_view key) const
{
    return json::getInt(m_values, key);
}

double ChatSettingsState::real(std::string_view key) const
{
    return json::getDouble(m_values, key);
}

QString ChatSettingsState::text(std::string_view key) const
{
    return json::getString(m_values, key);
}

// A refused value leaves the old one and emits nothing. The two override texts do not follow a
// value set here; they change only in loadNow and setOverrideText.
void ChatSettingsState::setValue(std::string_view key, const Record &value)
{
    const ChatSettingKey *entry = ChatSettingKeys::find(key);
    if (!entry || entry->kind == ChatSettingKind::Config) {
        qCWarning(lcUi).noquote() << "Not a per-chat value:" << toQ(key);
        return;
    }
    const auto accepted = ChatSettingKeys::accept(*entry, value);
    if (!accepted) {
        qCWarning(lcUi).noquote() << "Refused a value of kind" << value.type_name() << "for"
                                  << toQ(key);
        return;
    }
    m_values[std::string(key)] = *accepted;
    Q_EMIT changed();
}

void ChatSettingsState::setTitle(const QString &title)
{
    setValue("title", Record(toStd(title)));
}

void ChatSettingsState::setSystemPrompt(const QString &prompt)
{
    setValue("system_prompt", Record(toStd(prompt)));
}

// ---- Choices ----

std::optional<Record> ChatSettingsState::findById(const QList<Record> &list,
                                                  const std::optional<QString> &id)
{
    // Answers a copy, so changing the result does not change the list.
    if (!id)
        return std::nullopt;
    for (const Record &entry : list)
        if (hasId(entry, *id))
            return entry;
    return std::nullopt;
}

std::optional<Record> ChatSettingsState::selectedRole() const
{
    return findById(m_roles, m_roleId);
}

std::optional<Record> ChatSettingsState::selectedMask() const
{
    return findById(m_masks, m_maskId);
}

std::optional<Record> ChatSettingsState::selectedApi() const
{
    return findById(m_apis, m_apiId);
}

void ChatSettingsState::chooseRole(const QString &id)
{
    // Worked out before m_roleId changes, since both lines below depend on the old choice. With r1
    // chosen, r1 again clears it and turns role play off, while r2 replaces it and leaves role
    // play on. Unlike setRolePlay, clearing does not touch allow_new_topic.
    const bool clear = m_roleId == id;
    m_roleId = clear ? std::nullopt : std::optional<QString>(id);
    m_values["role_play_enabled"] = !clear;
    regenerateTitle();
    Q_EMIT changed();
}

void ChatSettingsState::chooseMask(const QString &id)
{
    m_maskId = m_maskId == id ? std::nullopt : std::optional<QString>(id);
    regenerateTitle();
    Q_EMIT changed();
}

void ChatSettingsState::chooseApi(const QString &id)
{
    if (m_apiId == id)
        return;
    // No new title here: the default title is made from the role and mask names alone.
    m_apiId = id;
    Q_EMIT changed();
}

QString ChatSettingsState::defaultTitle(const QString &roleName, const QString &maskName)
{
    if (!roleName.isEmpty() && !maskName.isEmpty())
        return roleName + QStringLiteral(" & ") + maskName;
    if (!roleName.isEmpty())
        return roleName;
    if (!maskName.isEmpty())
        return maskName;
    return T::pick("新对话", "New conversation");
}

void ChatSettingsState::regenerateTitle()
{
    // A chosen id without a list entry counts as no name, so an unlisted role with the mask Fox
    // gives just Fox. The result replaces a title the user typed. Only titleGenerated is emitted
    // here; the callers emit changed once afterwards.
    const QString title = defaultTitle(entryText(selectedRole().value_or(Record::object()), "name"),
                                       entryText(selectedMask().value_or(Record::object()), "name"));
    m_values["title"] = toStd(title);
    Q_EMIT titleGenerated(title);
}

void ChatSettingsState::setRolePlay(bool on)
{
    // The chosen role stays chosen. Switching on leaves allow_new_topic as it is.
    m_values["role_play_enabled"] = on;
    if (!on)
        m_values["allow_new_topic"] = true;
    Q_EMIT changed();
}

bool ChatSettingsState::autoSpeechAvailable() const
{
    // Looks at the listed entries, not just the ids, so a chosen role or API config that is no
    // longer in its list makes this false.
    const auto role = selectedRole();
    const auto api = selectedApi();
    return role && !entryText(*role, "language_params").isEmpty() && api &&
           !entryText(*api, "speechModel").isEmpty();
}

// ---- Override fields ----

std::string_view ChatSettingsState::overrideKey(OverrideField field)
{
    return field == OverrideField::MaxTokens ? "conversation_max_tokens"
                                             : "conversation_history_count";
}

QString ChatSettingsState::overrideText(OverrideField field) const
{
    return field == OverrideField::MaxTokens ? m_maxTokensText : m_historyCountText;
}

void ChatSettingsState::setOverrideText(OverrideField field, const QString &text)
{
    (field == OverrideField::MaxTokens ? m_maxTokensText : m_historyCountText) = text;
    // The value keeps the last number in range. Starting from 10000, typing 5, 50, 500 leaves
    // 10000 for the first two steps and stores 500 at the third. The signal is sent even when the
    // value stays, because the text and its message may have changed.
    const qint64 min = field == OverrideField::MaxTokens ? 100 : 1;
    bool ok = false;
    const qint64 number = text.trimmed().toLongLong(&ok);
    if (ok && number >= min && number <= kOverrideMax)
        m_values[std::string(overrideKey(field))] = std::int64_t(number);
    Q_EMIT changed();
}

std::optional<QString> ChatSettingsState::validateOverride(OverrideField field, const QString &text)
{
    const bool tokens = field == OverrideField::MaxTokens;
    // Only a truly empty text gets this message; blanks alone fail as a number below. So does a
    // number too long for 64 bits, while 10000000000000 still parses and gets the maximum message.
    if (text.isEmpty())
        return tokens ? T::pick("请输入最大token数", "Please input max tokens number")
                      : T::pick("请输入历史对话记录数量", "Please input history count number");
    bool ok = false;
    const qint64 number = text.trimmed().toLongLong(&ok);
    if (!ok)
        return T::pick("请输入有效数字", "Please input valid number");
    if (tokens && number < 100)
        return T::pick("最小值为100", "Minimum value is 100");
    if (!tokens && number < 1)
        return T::pick("最小值为1", "Minimum value is 1");
    if (number > kOverrideMax)
        return T::pick("最大值为9999999999999", "Maximum value is 9999999999999");
    return std::nullopt;
}

// ---- List edits ----

bool ChatSettingsState::storeList(ListKind kind)
{
    // The caller has already changed the member list. If the save call throws, that edit stays in
    // memory, which is why listsChanged and changed are emitted on this path too.
    QFuture<bool> written;
    try {
        switch (kind) {
        case ListKind::Roles:
            written = m_storage->saveRoleConfigs(m_roles);
            break;
        case ListKind::Masks:
            written = m_storage->saveMaskConfigs(m_masks);
            break;
        case ListKind::Apis:
            written = m_storage->saveApiConfigs(m_apis);
            break;
        }
    } catch (const std::exception &e) {
        const QString error = describeError(e);
        qCWarning(lcStorage).noquote() << "Chat settings could not store a config list:" << error;
        Q_EMIT storeFailed(T::pick("保存失败: ", "Save failed: ") + error);
        Q_EMIT listsChanged();
        Q_EMIT changed();
        return false;
    }
    // The list is stored in memory at once and written with the next batch, off this thread;
    // the page keeps the entry either way, and a refused write is told.
    afterWrite(written, this, [this](bool ok) {
        if (ok)
            return;
        qCWarning(lcStorage).noquote() << "Chat settings could not write a config list";
        Q_EMIT storeFailed(T::pick("保存失败: ", "Save failed: ") +
                           T::pick("无法写入偏好设置文件", "the preferences file cannot be written"));
    });
    Q_EMIT listsChanged();
    Q_EMIT changed();
    // True means the storage took the list, not that it is on disk; a write that fails later is
    // told only through storeFailed.
    return true;
}

bool ChatSettingsState::addRole(const Record &result, RoleSaveKind kind)
{
    if (!isLoaded())
        return false;
    if (kind == RoleSaveKind::Overwrite) {
        // The user chose to replace the stored role of the same name.
        const QString id = entryText(result, "id");
        const QString name = entryText(result, "name");
        // Entries with the result's own id are spared so that putById can replace them in place.
        // With r1 and r2 both named Ann and r2 as the result, r1 goes and r2 is replaced where it
        // stands.
        m_roles.removeIf([&](const Record &entry) {
            return !hasId(entry, id) && entryText(entry, "name") == name;
        });
    }
    putById(m_roles, result);
    return storeList(ListKind::Roles);
}

bool ChatSettingsState::editRole(const Record &result, RoleSaveKind kind)
{
    if (!isLoaded() || !selectedRole())
        return false;
    // The selectedRole check above guarantees both that an id is set and that an entry has it, so
    // replaceChosen will find its target.
    const QString chosen = *m_roleId;
    replaceChosen(m_roles, chosen, result);
    if (kind == RoleSaveKind::Overwrite) {
        const QString name = entryText(result, "name");
        const QString id = entryText(result, "id");
        // Runs after the replacement, so the edited entry is already in the list under this name.
        // Without the id checks the filter would remove the edit itself.
        m_roles.removeIf([&](const Record &entry) {
            return !hasId(entry, id) && !hasId(entry, chosen) && entryText(entry, "name") == name;
        });
    }
    return storeList(ListKind::Roles);
}

bool ChatSettingsState::addMask(const Record &result)
{
    if (!isLoaded())
        return false;
    putById(m_masks, result);
    return storeList(ListKind::Masks);
}

bool ChatSettingsState::editMask(const Record &result)
{
    if (!isLoaded() || !selectedMask())
        return false;
    // The chat's mask may be the active one; editing it keeps it so.
    replaceChosen(m_masks, *m_maskId, result, [](const Record &old, Record &edited) {
        // When the old entry has no flag, whatever flag the result carries stays.
        if (old.contains("isActive"))
            edited["isActive"] = old["isActive"];
    });
    return storeList(ListKind::Masks);
}

bool ChatSettingsState::addApi(const Record &result)
{
    if (!isLoaded())
        return false;
    putById(m_apis, result);
    return storeList(ListKind::Apis);
}

bool ChatSettingsState::editApi(const Record &result)
{
    if (!isLoaded() || !selectedApi())
        return false;
    replaceChosen(m_apis, *m_apiId, result, [](const Record &old, Record &edited) {
        // Unlike in editMask, the result's own flag never survives: a text flag of the old entry
        // is taken over, and anything else, a missing one included, becomes the text "false".
        const Record active = json::valueOrNull(old, "isActive");
        edited["isActive"] = active.is_string() ? active : Record("false");
    });
    return storeList(ListKind::Apis);
}

// ---- Prompt tab ----

void ChatSettingsState::setPromptEnabled(const QString &id, bool enabled)
{
    // The enabled set lives in m_prompts and reaches the record through savedRecord. Changes made
    // directly through prompts() emit no changed from here.
    m_prompts.setPromptEnabled(id, enabled);
    Q_EMIT changed();
}

void ChatSettingsState::switchWholePromptGroup(bool enable)
{
    m_prompts.switchWholeGroup(enable);
    Q_EMIT changed();
}

void ChatSettingsState::selectPromptGroup(const QString &group)
{
    if (m_prompts.selectGroup(group))
        Q_EMIT changed();
}

// ---- Saving ----

Record ChatSettingsState::convertToStringMap(const Record &value)
{
    if (!value.is_object())
        return Record::object();
    // A map that is already all text, an empty one included, is returned unchanged. Otherwise each
    // value is converted, so a name Ann, a number 7 and a null become "Ann", "7" and "".
    bool allText = true;
    for (const auto &[key, entry] : value.items())
        allText = allText && entry.is_string();
    if (allText)
        return value;
    Record out = Record::object();
    for (const auto &[key, entry] : value.items())
        out[key] = toStd(json::toText(entry));
    return out;
}

Record ChatSettingsState::configFor(const std::optional<QString> &id, const QList<Record> &list,
                                    std::string_view key) const
{
    // The stored entry wins over the chat's copy, so edits to a config reach the chat at its next
    // save. It is taken as stored; only the fallback, used when the id is not listed, is turned
    // into text.
    if (auto entry = findById(list, id))
        return *entry;
    return convertToStringMap(json::valueOrNull(m_record, key));
}

Record ChatSettingsState::savedRecord() const
{
    // Starting from a copy keeps the keys of the record that are not in the table.
    Record out = m_record;
    for (const ChatSettingKey &key : ChatSettingKeys::all()) {
        const std::string name(key.key);
        if (key.kind == ChatSettingKind::Config)
            continue;
        if (name == "config") {
            // Only enabledPromptIds is replaced; other members of the chat's "config" object
            // survive.
            Record config = json::valueOrNull(out, "config");
            if (!config.is_object())
                config = Record::object();
            config["enabledPromptIds"] = json::fromStringList(m_prompts.enabledIds());
            out[name] = std::move(config);
        } else if (key.alwaysDefault) {
            out[name] = key.defaultValue;
        } else {
            out[name] = json::valueOrNull(m_values, key.key);
        }
    }
    // A cleared role or mask must be erased, or the copy from the record handed in would come back
    // with the save.
    if (m_roleId)
        out["role"] = configFor(m_roleId, m_roles, "role");
    else
        out.erase("role");
    if (m_maskId)
        out["mask"] = configFor(m_maskId, m_masks, "mask");
    else
        out.erase("mask");
    // No erase here, since an API choice cannot be cleared. Without a chosen id the record's own
    // "api" entry, if it has one, stays untouched.
    if (m_apiId)
        out["api"] = configFor(m_apiId, m_apis, "api");
    return out;
}

// ---- Interface tab ----

Record ChatSettingsState::defaultDisplaySettings() const
{
    Record map = Record::object();
    for (const ChatSettingKey *key : ChatSettingKeys::displayKeys())
        map[std::string(key->key)] = ChatSettingKeys::coerce(*key, value(key->key));
    return map;
}

std::optional<QString> ChatSettingsState::saveAsDefaultDisplaySettings()
{
    try {
        m_storage->saveDefaultDisplaySettings(defaultDisplaySettings());
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Default display settings not stored:" << describeError(e);
        return describeError(e);
    }
    return std::nullopt;
}

std::optional<QString> ChatSettingsState::resetToDefaultDisplaySettings()
{
    try {
        m_storage->clearDefaultDisplaySettings();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Default display settings not cleared:" << describeError(e);
        return describeError(e);
    }
    // Only the working values change. The base of immediateSave keeps the earlier display values,
    // so a later immediate save still carries them.
    for (const ChatSettingKey *key : ChatSettingKeys::displayKeys())
        m_values[std::string(key->key)] = key->defaultValue;
    Q_EMIT changed();
    return std::nullopt;
}

QString ChatSettingsState::percentLabel(double value)
{
    return wholePart(value) + QLatin1Char('%');
}

QString ChatSettingsState::ratioNote(double ratio)
{
    // Only exactly 100 gets the full screen text; 99.9 is cut to 99 and shown as a share.
    if (ratio == 100.0)
        return T::pick("聊天占据全部屏幕空间", "Chat occupies all screen space");
    const QString part = wholePart(ratio);
    return T::pick("聊天占据 ", "Chat occupies ") + part +
           T::pick("% 的屏幕空间", "% of the screen space");
}

// ---- Memory tab ----

QString ChatSettingsState::extractionTriggerHint(qint64 trigger)
{
    if (trigger == 1)
        return T::pick("每次对话都会触发记忆提取", "Trigger memory extraction every time");
    return T::pick("每 %1 条对话触发一次记忆提取", "Trigger memory extraction every %1 conversations")
        .arg(trigger);
}

QString ChatSettingsState::extractionMinimumHint(qint64 minimum)
{
    // The marker appears twice on purpose: one arg call replaces every %1 with the same number, so
    // a second call would find nothing to fill.
    return T::pick("当触发轮次大于 %1 时使用触发轮次，否则使用 %1 条对话进行记忆提取",
                   "When the trigger count is greater than %1, use the trigger count, otherwise "
                   "use %1 conversation messages for memory extraction")
        .arg(minimum);
}

QString ChatSettingsState::memoryContextHint(qint64 count)
{
    return T::pick("从永久记忆中检索并载入最多 %1 条相关历史对话",
                   "Load %1 related history conversations from persistent memory")
        .arg(count);
}

Record ChatSettingsState::immediateSave(std::string_view key, const Record &value)
{
    // Reads the value back after setValue, so the record gets it in its stored kind, or the
    // previous working value when the new one was refused. The base grows with each call: saving
    // one switch and then another returns a record with both. Edits made only through the setters
    // are not in it, so a newly typed title stays out until savedRecord or its own immediate save.
    setValue(key, value);
    const Record stored = json::valueOrNull(m_values, key);
    m_lastImmediate[std::string(key)] = stored;
    return m_lastImmediate;
}

} // namespace vanti
