#pragma once

#include "core/chatsettings/ChatSettingKeys.h"
#include "core/platform/Json.h"
#include "core/prompts/ManualPromptGroups.h"
#include "core/roles/RoleEditorState.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class StorageService;

// What the per-chat settings page holds while it is open, without any widget: every per-chat
// value of the key table, the title and system prompt texts, the stored role, mask and API
// config lists with the chosen ids, the manual injected prompts with the chat's enabled set,
// and the two override texts. It builds the record that Save hands back (the page itself never
// stores the chat record), the copies of single immediate saves, and stores the config lists
// that the add and edit dialogs change.
//
// Nothing that writes is allowed before the load has applied its values: Save would write the
// initial values over the chat, and a list store would replace every stored config with the
// one just added.
class ChatSettingsState : public QObject
{
    Q_OBJECT
public:
    enum class LoadStatus { Pending, Loaded, Failed };
    enum class OverrideField { MaxTokens, HistoryCount };
    enum class ListKind { Roles, Masks, Apis };

    // record: the chat record, with its "id". storage: where the lists are read and stored.
    ChatSettingsState(Record record, std::shared_ptr<StorageService> storage,
                      QObject *parent = nullptr);
    ~ChatSettingsState() override;

    const Record &record() const { return m_record; }
    // Replaces the record handed in, before the load (an opener that read the latest stored
    // record after the page showed).
    void setRecord(Record record);
    QString chatId() const;

    // ---- Loading ----
    // Lets the page show first, then loads (loadNow).
    QCoro::Task<void> load();
    // Reads the role, mask and API config lists and the injected prompts and applies them with
    // every per-chat value of the record at once; nothing is applied when a read fails.
    void loadNow();
    LoadStatus loadStatus() const { return m_status; }
    bool isLoaded() const { return m_status == LoadStatus::Loaded; }
    QString loadError() const { return m_loadError; }
    // A language change: the group labels follow; the values edited so far stay.
    void relabel();

    // ---- Per-chat values (keys of the table) ----
    Record value(std::string_view key) const;
    bool flag(std::string_view key) const;
    qint64 whole(std::string_view key) const;
    double real(std::string_view key) const;
    QString text(std::string_view key) const;
    // Sets a value in its key's kind (a value that cannot serve is refused and logged).
    void setValue(std::string_view key, const Record &value);

    QString title() const { return text("title"); }
    void setTitle(const QString &title);
    QString systemPrompt() const { return text("system_prompt"); }
    void setSystemPrompt(const QString &prompt);

    // ---- Role, mask and API config ----
    const QList<Record> &roles() const { return m_roles; }
    const QList<Record> &masks() const { return m_masks; }
    const QList<Record> &apis() const { return m_apis; }
    std::optional<QString> selectedRoleId() const { return m_roleId; }
    std::optional<QString> selectedMaskId() const { return m_maskId; }
    std::optional<QString> selectedApiId() const { return m_apiId; }
    // The list entry of the chosen id; none when nothing is chosen or the id is not listed.
    std::optional<Record> selectedRole() const;
    std::optional<Record> selectedMask() const;
    std::optional<Record> selectedApi() const;

    // The chip of a role: chooses it (role play on) or, when chosen, clears it (role play
    // off); then the default title.
    void chooseRole(const QString &id);
    // The chip of a mask: chooses or clears it; then the default title.
    void chooseMask(const QString &id);
    // The chip of an API config: chooses it; the chosen one cannot be cleared.
    void chooseApi(const QString &id);
    // "R & M", R, M or "New conversation" by the names of the chosen role and mask.
    static QString defaultTitle(const QString &roleName, const QString &maskName);

    // The role play switch; switching it off also allows new topics.
    void setRolePlay(bool on);
    // A role with a voice configuration and an API config with a speech model are chosen.
    bool autoSpeechAvailable() const;

    // ---- The override fields ----
    QString overrideText(OverrideField field) const;
    // Keeps the text; the value follows only when the text is a whole number in range.
    void setOverrideText(OverrideField field, const QString &text);
    // The message the field shows for a text, or none when the text is valid.
    static std::optional<QString> validateOverride(OverrideField field, const QString &text);
    std::optional<QString> overrideError(OverrideField field) const
    {
        return validateOverride(field, overrideText(field));
    }
    static std::string_view overrideKey(OverrideField field);

    // ---- List edits (add and edit dialogs) ----
    // Each result is put into its list and the whole list stored; a failed store is reported
    // by storeFailed. Refused (false) until the lists have loaded. The dialogs hand over the
    // same entry again for their automatic saves: an add replaces the entry of the same id it
    // added before instead of appending a copy.
    bool addRole(const Record &result, RoleSaveKind kind = RoleSaveKind::Save);
    bool editRole(const Record &result, RoleSaveKind kind = RoleSaveKind::Save);
    bool addMask(const Record &result);
    // The edited mask keeps the active flag of the entry it replaces.
    bool editMask(const Record &result);
    bool addApi(const Record &result);
    // The edited config keeps the active flag of the entry it replaces ("false" when none).
    bool editApi(const Record &result);

    // ---- Prompt tab ----
    ManualPromptGroups &prompts() { return m_prompts; }
    const ManualPromptGroups &prompts() const { return m_prompts; }
    void setPromptEnabled(const QString &id, bool enabled);
    void switchWholePromptGroup(bool enable);
    void selectPromptGroup(const QString &group);

    // ---- Interface tab ----
    // The default display settings map of the working values (unsaved edits included).
    Record defaultDisplaySettings() const;
    // Stores that map as the defaults of new chats; the error text when the store failed.
    std::optional<QString> saveAsDefaultDisplaySettings();
    // Clears the stored defaults, then sets every display setting to its built-in value in one
    // change (the stored defaults are never read for it); nothing is reset when the clear
    // failed, whose error text is answered. Calls for no immediate save.
    std::optional<QString> resetToDefaultDisplaySettings();
    // The slider texts: the integer part (not the nearest) and "%"; callers scale opacities
    // by 100 first. The note under the ratio slider.
    static QString percentLabel(double value);
    static QString ratioNote(double ratio);

    // ---- Memory tab ----
    // The hints under the memory sliders.
    static QString extractionTriggerHint(qint64 trigger);
    static QString extractionMinimumHint(qint64 minimum);
    static QString memoryContextHint(qint64 count);

    // ---- Saving ----
    bool canSave() const { return isLoaded(); }
    // The record Save hands back: a copy of the record handed in with every key of the table
    // in table order, the enabled prompt ids inside "config", and the chosen role, mask and API
    // config.
    Record savedRecord() const;
    // A single control's immediate save: a copy of the record of the previous immediate save
    // (the record handed in at first) with only that key changed. The page's value follows.
    Record immediateSave(std::string_view key, const Record &value);
    // A stored config as a map text to text: values as text, null as "", anything but a map
    // gives an empty map.
    static Record convertToStringMap(const Record &value);

Q_SIGNALS:
    void loaded();
    void loadFailed(const QString &message);
    // Any value, choice or list changed.
    void changed();
    // The role, mask or API config lists were loaded or changed.
    void listsChanged();
    // The title was set by a role or mask choice (the field shows the new text).
    void titleGenerated(const QString &title);
    void storeFailed(const QString &message);

private:
    void applyInitialValues();
    void regenerateTitle();
    bool storeList(ListKind kind);
    static std::optional<Record> findById(const QList<Record> &list,
                                          const std::optional<QString> &id);
    Record configFor(const std::optional<QString> &id, const QList<Record> &list,
                     std::string_view key) const;

    Record m_record;
    Record m_lastImmediate;
    std::shared_ptr<StorageService> m_storage;
    LoadStatus m_status = LoadStatus::Pending;
    QString m_loadError;

    Record m_values = Record::object();
    QString m_maxTokensText;
    QString m_historyCountText;

    QList<Record> m_roles;
    QList<Record> m_masks;
    QList<Record> m_apis;
    std::optional<QString> m_roleId;
    std::optional<QString> m_maskId;
    std::optional<QString> m_apiId;

    QList<Record> m_promptLibrary;
    ManualPromptGroups m_prompts;
};

} // namespace vanti
