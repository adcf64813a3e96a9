#pragma once

#include "core/platform/Json.h"
#include "core/prompts/RegexScript.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// What the rule dialog holds while the user types: every input as text, as typed.
struct RegexRuleForm
{
    QString name;
    QString pattern;
    QString replacement;
    QString group;
    QString minDepth;
    QString maxDepth;
    RegexPlacement placement = RegexPlacement::beforeToApi;
    bool enabled = true;

    // The inputs prefilled from a rule (depths in decimal, nothing when absent).
    static RegexRuleForm from(const RegexScript &rule);
};

// The outcome of the dialog's checks: the rule to save, or the first failed check's message.
struct RegexRuleCheck
{
    std::optional<RegexScript> rule;
    QString error;
};

// The outcome of the dialog's test panel.
struct RegexTestOutcome
{
    enum class Kind { MissingPattern, MissingInput, NoMatch, Replaced, Failed };
    Kind kind = Kind::Failed;
    QString output;  // the replaced text; empty unless NoMatch or Replaced
    QString message; // the toast to show
    bool isError() const
    {
        return kind == Kind::MissingPattern || kind == Kind::MissingInput || kind == Kind::Failed;
    }
};

// An import file read and sorted against the editor's list (steps up to the questions).
struct RegexImportReading
{
    enum class Outcome {
        Ready,       // rules to ask about: fresh and/or duplicates
        Failed,      // "Import failed: " + reason
        FormatError, // "Import Failed: JSON format error"
        NothingValid // "No valid regex rules to import"
    };
    Outcome outcome = Outcome::Failed;
    QString message; // the error toast, unless Ready
    QList<RegexScript> fresh;
    QList<RegexScript> duplicates;

    // The rules that the import brings in after the duplicate question.
    qsizetype importCount(bool overwrite) const
    {
        return fresh.size() + (overwrite ? duplicates.size() : 0);
    }
};

// The rule editor's state without widgets: the rule list it was given, the group set and the
// selected group, the rules shown under it and the list changes the editor makes, the checks
// of the rule dialog and its test panel, and the rules file it exports and imports.
//
// Rules are values: a change never touches the list held here; it answers a new list for the
// host, which hands it back through setRules.
class RegexRuleListState
{
public:
    explicit RegexRuleListState(QList<RegexScript> rules = {});

    // The no-filter entry in the current language: "全部" / "All".
    static QString allLabel();

    const QList<RegexScript> &rules() const { return m_rules; }
    // The host's new list: the groups are computed again, and a selected group that no rule
    // carries any more falls back to the All label.
    void setRules(QList<RegexScript> rules);

    // ---- Groups ----

    // Every non-empty group of the rules in order of first occurrence, then the All label (a
    // group named like the All label is the All label). Repairs the selection.
    void updateGroups();
    const QStringList &groups() const { return m_groups; }
    QSet<QString> groupSet() const { return QSet<QString>(m_groups.begin(), m_groups.end()); }
    // The group bar shows only when at least one rule has a group.
    bool showsGroupBar() const { return m_groups.size() > 1; }
    const QString &selectedGroup() const { return m_selected; }
    bool isAllSelected() const { return m_selected == allLabel(); }
    // Answers whether the selection changed.
    bool selectGroup(const QString &group);

    // ---- Shown rules ----

    // Indexes into rules() of the rules shown under the selected group, in list order: all of
    // them under the All label, else those whose group equals the selection exactly.
    const QList<int> &shownIndexes() const { return m_shown; }
    QList<RegexScript> shownRules() const;
    // The position a tile of rules()[index] acts on: the index of the first rule equal to it.
    int tilePosition(int index) const;

    // ---- List changes (each answers a new list) ----

    QList<RegexScript> withRuleEnabled(int position, bool enabled) const;
    QList<RegexScript> withoutRule(int position) const;
    // Every rule of the selected group (every rule under the All label) switched; the others
    // stay as they are, in place.
    QList<RegexScript> withGroupEnabled(bool enabled) const;
    // A new rule appended at the end (no position), or an edited one replacing its position.
    QList<RegexScript> withSavedRule(const RegexScript &rule, std::optional<int> position) const;

    // ---- The rule dialog ----

    // The five checks in order; the saved rule keeps `id`, or gets a new UUID when it is empty.
    static RegexRuleCheck checkRule(const RegexRuleForm &form, const QString &id);
    // The test panel: the trimmed pattern over the input as typed, bounded.
    static RegexTestOutcome testRegex(const QString &pattern, const QString &replacement,
                                      const QString &input);

    // ---- Export ----

    // "all_groups" under the All label, else the selected group as it is.
    QString exportLabel() const;
    // {"group", "rules", "exportTime"} of the shown rules.
    Record exportDocument(const QString &exportTime) const;
    // One rule of the file: placement by its enum name, then group and the depths.
    static Record exportRule(const RegexScript &rule);
    // "regex_rules_" + the label made safe as one file name + "_" + ms + ".json".
    static QString exportFileName(const QString &label, qint64 msSinceEpoch);
    // Writes the file of the shown rules into the folder (atomically, two-space indent) and
    // answers its path; throws VantiError with the reason.
    QString writeExportFile(const QString &folder) const;

    // ---- Import ----

    // A file larger than this is no rules file: it is refused before it is read.
    static constexpr qint64 maxImportBytes = 4 * 1024 * 1024;

    // Reads the text: a Ready reading holds every valid rule of the file, in file order, in
    // `fresh` (not yet sorted); elements of the wrong kind are skipped. Slow on a big text, so
    // safe to run on a worker.
    static RegexImportReading parseImport(const QString &text);
    // Reads a chosen file (UTF-8, at most maxImportBytes) as parseImport does. It waits for the
    // disk: call it on a worker.
    static RegexImportReading parseImportFile(const QString &path);
    // Sorts a parsed file's rules against `current` (every rule, not only a group's): a
    // duplicate has the id, or the find and replace texts, of a current rule. Rules of the file
    // are not compared with each other. NothingValid when no rule is left.
    static RegexImportReading sortImport(RegexImportReading parsed,
                                         const QList<RegexScript> &current);
    // parseImport, then sortImport.
    static RegexImportReading readImport(const QString &text, const QList<RegexScript> &current)
    {
        return sortImport(parseImport(text), current);
    }
    // The list after the import: the current rules (without those the duplicates replace, when
    // overwriting), then the fresh rules, then the overwriting ones, each in file order.
    static QList<RegexScript> mergeImport(const QList<RegexScript> &current,
                                          const RegexImportReading &reading, bool overwrite);

    // Texts of the import and export steps.
    static QString importFailedText(const QString &reason);
    static QString duplicateCountText(qsizetype count);
    static QString importQuestionText(qsizetype count);
    static QString importedText(qsizetype count);

private:
    void computeShown();

    QList<RegexScript> m_rules;
    QStringList m_groups;
    QString m_selected;
    QList<int> m_shown;
    // The first index of each distinct rule (tile positions).
    QHash<RegexScript, int> m_firstIndex;
};

} // namespace vanti
