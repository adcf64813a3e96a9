#pragma once

#include "core/platform/Json.h"
#include "core/prompts/RegexRuleCodec.h"
#include "core/prompts/RegexScript.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// What the API config editor holds while it is open: the 31 text fields, the three switches
// and the regex rules, the starting values they take from a stored config (or the defaults of
// a new one), and the map a save hands to the list owner.
class ApiConfigEditorState
{
public:
    explicit ApiConfigEditorState(const std::optional<Record> &config = std::nullopt);

    // The 31 keys that have a text field, in the order of the saved map.
    static const QStringList &textKeys();
    // The seven key fields, whose input is masked.
    static const QStringList &secretKeys();
    // The keys whose non-empty stored value opens the Advanced Settings section at start.
    static const QStringList &advancedKeys();

    bool isEditing() const { return m_editing; }
    bool advancedInitiallyOpen() const { return m_advancedOpen; }

    QString text(const QString &key) const { return m_text.value(key); }
    void setText(const QString &key, const QString &value) { m_text.insert(key, value); }

    bool enableTemperature = false;
    bool agentMode = false;
    bool regexEnabled = false;
    QList<RegexScript> rules;

    // False when the stored "regexSettings" could not be read: its text is saved back unchanged
    // until the rules are changed.
    bool storedRulesReadable() const { return m_storedRules.readable; }

    // The id every save of this editor carries: the edited config's, or for a new config one
    // made at the first save (empty before it).
    QString id() const { return m_id; }

    // The 36-key map of a save, values trimmed. With requireNameAndKey (the automatic save),
    // nullopt when the trimmed name or key is empty. Fixes the id of a new config.
    std::optional<Record> buildSaveMap(bool requireNameAndKey);

    // Why the fields cannot be saved as they stand, in the user's language: a model parameter
    // text whose dotted keys nest too deeply. Empty when they can.
    QString paramsError() const;
    // The fields that hold model parameters ("a=1&b.c=2").
    static const QStringList &paramsKeys();

    // The current values as the 36-key map, without fixing an id.
    Record currentRecord() const;
    // A stored copy under a new id and name: 35 keys, inactive, no regex rules.
    Record duplicateRecord(const QString &newName) const;

    // The rule list stored in a config's "regexSettings"; empty on anything unreadable.
    static QList<RegexScript> readRegexSettings(const Record &config);
    static QString writeRegexSettings(const QList<RegexScript> &rules);

private:
    // The stored list as read: an unreadable text is saved back unchanged while `rules` is
    // still the empty list read from it.
    RegexRuleList m_storedRules;
    bool m_editing = false;
    bool m_advancedOpen = false;
    QString m_id;
    QHash<QString, QString> m_text;
};

} // namespace vanti
