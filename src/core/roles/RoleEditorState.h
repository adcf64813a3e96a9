#pragma once

#include "core/platform/Json.h"
#include "core/prompts/RegexRuleCodec.h"
#include "core/prompts/RegexScript.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vanti {

class StorageService;

// Why the role editor hands a role config to its owner. The owner decides from it which
// stored role the config replaces: only the role of the same id for an automatic save or a
// plain Save; for a Save that the user confirmed in the overwrite question, also the stored
// role of the same name.
enum class RoleSaveKind
{
    AutoSave,  // after a regex rule change; the editor stays open
    Save,      // the Save button, no other stored role has the name
    Overwrite, // the Save button after the user chose "Overwrite"
};

// What the role editor holds while it is open, without any widget: the card texts, the
// greetings, the knowledge book choice and its recall settings, the media references, the
// speech filter and the regex rules; the values they take from a given role config (or the
// defaults of a new role), the checks of Save, and the role config every save hands over.
class RoleEditorState
{
public:
    // The keys of the text fields, in the order of the written config ("max_recall_count"
    // included).
    static const QStringList &textKeys();
    // The 24 keys the editor writes or reads itself; any other key of a given config is kept.
    static const QStringList &editorKeys();
    // The four speech content filters, in the order the editor offers them.
    static const QStringList &speechContentFilters();

    // config none: a new role. The "All" entry of the knowledge groups is taken from the
    // current language.
    explicit RoleEditorState(const std::optional<Record> &config = std::nullopt);

    bool isEditing() const { return m_given.has_value(); }
    const std::optional<Record> &givenConfig() const { return m_given; }

    QString text(const QString &key) const { return m_text.value(key); }
    void setText(const QString &key, const QString &value) { m_text.insert(key, value); }

    // ---- Alternate greetings: one text per field, as typed ----
    const QStringList &greetingFields() const { return m_greetings; }
    void setGreetingField(int index, const QString &text);
    // Appends a field holding the text.
    void addAlternateGreeting(const QString &text = {});
    // Removes the field at index; an index outside the list changes nothing.
    void removeAlternateGreeting(int index);
    // One field per entry whose trimmed text is not empty, holding the trimmed text; one
    // empty field when none is left.
    void setAlternateGreetingsFromList(const QStringList &greetings);
    // Each non-blank line becomes a greeting.
    void setAlternateGreetingsFromString(const QString &text);
    // The trimmed texts of the fields, blank ones left out.
    QStringList alternateGreetingsAsList() const;
    QString alternateGreetingsAsString() const;

    // ---- Knowledge books ----
    // File names of the enabled books, in the order they were enabled. Books that are not
    // available stay in it untouched.
    QStringList enabledKnowledgeBooks;
    void setKnowledgeBookEnabled(const QString &fileName, bool enabled);

    // {fileName, group, createdAt, updatedAt} of the books the user may enable.
    const QList<Record> &availableKnowledgeBooks() const { return m_available; }
    // Takes a loaded list: the groups become "All" and each non-empty group of the books, in
    // order, equal names once; a selected group that is gone falls back to "All".
    void setAvailableKnowledgeBooks(const QList<Record> &books);
    // The books of the selected group (all of them while "All" is selected).
    QList<Record> filteredKnowledgeBooks() const;
    const QStringList &knowledgeGroups() const { return m_groups; }
    QString selectedGroup() const { return m_selectedGroup; }
    void setSelectedGroup(const QString &group) { m_selectedGroup = group; }
    QString allGroupLabel() const { return m_all; }

    // The books of the knowledge book settings that can be recalled: the stored books, in
    // their order, that are vectorised and selected in the settings.
    static QList<Record> usableKnowledgeBooks(const QList<Record> &books,
                                              const QStringList &selected,
                                              const std::function<bool(const QString &)> &isVectorized);
    // The same read from storage (the folder on a worker); throws what storage throws.
    static QCoro::Task<QList<Record>> loadUsableKnowledgeBooks();

    // ---- Recall settings ----
    double similarityThreshold() const { return m_threshold; }
    QString thresholdText() const { return m_thresholdText; }
    void setSimilarityThreshold(double value);
    // A stored threshold as a number: 0.5 when the text is not a finite number.
    static double parseThreshold(const QString &text);

    // ---- Media ----
    // The stored references as they will be written: a file picked here or kept from the
    // config ("rel://…" or "file://…"), or a reference the user did not change, as stored
    // (inline data, a web address, a bare path). Empty: none.
    QString avatar;
    QString background;
    // A picture to adopt as avatar and background when the editor opens ("imported_image").
    std::optional<QString> importedImage() const { return m_importedImage; }
    // The standing and talking videos: a stored reference or a web address; none when unset.
    std::optional<QString> idleVideo;
    std::optional<QString> talkingVideo;

    QString speechContentFilter = QStringLiteral("outside_brackets");

    bool regexEnabled = false;
    // Whether the stored rule list could be read (the editor warns before replacing it).
    bool storedRulesReadable() const { return m_storedRules.readable; }
    QList<RegexScript> rules;

    // ---- Saving ----
    // The id every config of this editor session carries: the given config's "id", else one
    // drawn when the editor opened. The overwrite question compares stored roles with it, so
    // the editor's own earlier automatic saves never count as another role of the same name.
    QString id() const { return m_id; }

    struct Validation
    {
        QString nameError;      // empty when the name passes
        QString maxRecallError; // empty when the count passes or is not checked
        bool ok() const { return nameError.isEmpty() && maxRecallError.isEmpty(); }
    };
    // The checks of Save: a name that is not empty; while the knowledge section is open, a max
    // recall count that reads as a whole number of at least 1.
    Validation validate(bool knowledgeSectionOpen) const;

    bool hasAvatar() const { return !avatar.isEmpty(); }
    // Whether an automatic save may hand the config over: a name that is not blank and an
    // avatar.
    bool canAutoSave() const;
    // Whether Save must ask before overwriting: a stored role has exactly the typed name
    // (untrimmed) under another id.
    bool needsOverwriteQuestion(const QList<Record> &storedRoles) const;

    // The role config of a save: the 20 editor keys in their order, then the given config's
    // other keys with non-empty text, then "background", "idle_video" and "talking_video"
    // when set. Every value is text.
    Record buildConfig() const;

private:
    std::optional<Record> m_given;
    QString m_id;
    QHash<QString, QString> m_text;
    QStringList m_greetings;
    QList<Record> m_available;
    QStringList m_groups;
    QString m_selectedGroup;
    QString m_all;
    double m_threshold = 0.5;
    QString m_thresholdText = QStringLiteral("0.5");
    std::optional<QString> m_importedImage;
    // The stored rule list as read: an unreadable text is written back unchanged while `rules`
    // is still the empty list read from it.
    RegexRuleList m_storedRules;
};

} // namespace vanti
