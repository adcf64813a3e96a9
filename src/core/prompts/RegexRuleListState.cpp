/*
 * Holds a list of regex rules with a group filter, and checks, tests, exports and imports rules.
 * setRules() replaces the list and, through updateGroups() and computeShown(), rebuilds the groups
 * and the shown positions, so positions taken earlier may no longer fit. The methods that change
 * rules return an edited copy, which becomes current only when given to setRules(). An import goes
 * through parseImport() or parseImportFile(), then sortImport() against the current rules, then
 * mergeImport().
 */
#include "core/prompts/RegexRuleListState.h"

#include "core/ai/filters/RegexUtils.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/ImportedJson.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/storage/FileNameUtils.h"
#include "core/storage/PathUtils.h"

#include <utility>

namespace vanti {

namespace {

using FindReplace = std::pair<QString, QString>;

// What counts as the content of a rule when looking for duplicates: name, group, placement and
// depths are ignored. sortImport() and mergeImport() must share it, or an overwrite would miss the
// rules that were reported as duplicates.
FindReplace findReplaceOf(const RegexScript &rule)
{
    return {rule.findRegex, rule.replaceString};
}

// A depth input: empty (trimmed) is absent; otherwise a whole number of at least 0, or an
// error (nullopt in the outer optional).
std::optional<std::optional<qint64>> readDepth(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Returns a filled outer optional around an empty inner one. A plain std::nullopt here would
    // be taken for an error, and a depth could not be left empty.
    if (trimmed.isEmpty())
        return std::optional<qint64>();
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    // " 3 " gives 3, while "-1", "2.5" and a number too large for 64 bits are errors.
    if (!ok || value < 0)
        return std::nullopt;
    return std::optional<qint64>(value);
}

// One element of an import file's "rules" array as a rule; nullopt for a value of the wrong
// kind anywhere (the element is skipped without a message).
std::optional<RegexScript> importedRule(const Record &element)
{
    if (!element.is_object())
        return std::nullopt;
    RegexScript rule;
    // Answers false only for a value of the wrong kind. A missing or null key leaves `out` at its
    // default and counts as fine.
    const auto text = [&element](const char *key, QString &out) {
        const auto it = element.find(key);
        if (it == element.end() || it->is_null())
            return true;
        if (!it->is_string())
            return false;
        out = toQ(it->get_ref<const std::string &>());
        return true;
    };
    const auto integer = [&element](const char *key, std::optional<qint64> &out) {
        const auto it = element.find(key);
        if (it == element.end() || it->is_null())
            return true;
        // JSON numbers above INT64_MAX are held as unsigned and would change their value when read
        // as qint64, so 9223372036854775808 is refused. A number with a fraction part, even 3.0,
        // is not an integer here.
        if (!it->is_number_integer() ||
            (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            return false;
        out = it->get<qint64>();
        return true;
    };
    if (!text("id", rule.id) || !text("scriptName", rule.scriptName) ||
        !text("findRegex", rule.findRegex) || !text("replaceString", rule.replaceString))
        return std::nullopt;
    // An id of the wrong kind has already been refused above, so this covers a missing or null
    // one. With a new id, such a rule can match a current one only by its content.
    if (const auto it = element.find("id"); it == element.end() || it->is_null())
        rule.id = newUuid();
    // More lenient than the other fields: a placement that is not text keeps the default and the
    // element is still imported.
    if (const auto it = element.find("placement"); it != element.end() && it->is_string())
        rule.placement = RegexPlacement::fromName(toQ(it->get_ref<const std::string &>()));
    if (const auto it = element.find("enabled"); it != element.end() && !it->is_null()) {
        if (!it->is_boolean())
            return std::nullopt;
        rule.enabled = it->get<bool>();
    }
    // Read apart from the text() fields because the group is optional: a missing or null one has
    // to stay absent instead of becoming an empty text.
    if (const auto it = element.find("group"); it != element.end() && !it->is_null()) {
        if (!it->is_string())
            return std::nullopt;
        rule.group = toQ(it->get_ref<const std::string &>());
    }
    if (!integer("minDepth", rule.minDepth) || !integer("maxDepth", rule.maxDepth))
        return std::nullopt;
    return rule;
}

RegexImportReading importMessage(RegexImportReading::Outcome outcome, const QString &message)
{
    RegexImportReading reading;
    reading.outcome = outcome;
    reading.message = message;
    return reading;
}

} // namespace

// ---- The rule form ----

RegexRuleForm RegexRuleForm::from(const RegexScript &rule)
{
    // The id is not copied, so an edit has to pass it to checkRule() separately. An absent group
    // or depth becomes an empty field, which checkRule() turns back into absent.
    RegexRuleForm form;
    form.name = rule.scriptName;
    form.pattern = rule.findRegex;
    form.replacement = rule.replaceString;
    form.group = rule.group.value_or(QString());
    form.minDepth = rule.minDepth ? QString::number(*rule.minDepth) : QString();
    form.maxDepth = rule.maxDepth ? QString::number(*rule.maxDepth) : QString();
    form.placement = rule.placement;
    form.enabled = rule.enabled;
    return form;
}

// ---- State and groups ----

RegexRuleListState::RegexRuleListState(QList<RegexScript> rules)
{
    setRules(std::move(rules));
}

QString RegexRuleListState::allLabel()
{
    return T::pick("全部", "All");
}

void RegexRuleListState::setRules(QList<RegexScript> rules)
{
    m_rules = std::move(rules);
    m_firstIndex.clear();
    m_firstIndex.reserve(m_rules.size());
    for (int i = 0; i < m_rules.size(); ++i) {
        // Equal rules share the place of the first one: for A, B, A the map holds A at 0 and B at
        // 1, and the A at 2 adds nothing.
        if (!m_firstIndex.contains(m_rules.at(i)))
            m_firstIndex.insert(m_rules.at(i), i);
    }
    updateGroups();
}

// Collects the groups in the order they first appear and puts the label last: rules in "b", "a",
// "b" give "b", "a", "All". A group with the same text as the label gets no entry of its own, so
// the label stays unique.
void RegexRuleListState::updateGroups()
{
    const QString all = allLabel();
    QSet<QString> seen;
    m_groups.clear();
    for (const RegexScript &rule : std::as_const(m_rules)) {
        if (!rule.group || rule.group->isEmpty() || *rule.group == all ||
            seen.contains(*rule.group))
            continue;
        seen.insert(*rule.group);
        m_groups << *rule.group;
    }
    m_groups << all;
    // `seen` never holds the label, so a selected label also comes here and is simply set again.
    // The cases that matter are a group whose last rule has gone and a label in the former
    // language.
    if (!seen.contains(m_selected))
        m_selected = all;
    // Has to come last, as it filters by the selection that was just settled.
    computeShown();
}

bool RegexRuleListState::selectGroup(const QString &group)
{
    // False tells the caller that nothing changed and the shown positions are still good.
    if (group == m_selected)
        return false;
    m_selected = group;
    computeShown();
    return true;
}

void RegexRuleListState::computeShown()
{
    m_shown.clear();
    const bool all = isAllSelected();
    for (int i = 0; i < m_rules.size(); ++i) {
        const RegexScript &rule = m_rules.at(i);
        // A rule without a group is shown under the label alone. Positions are added in rising
        // order, so the shown rules keep the order of the full list.
        if (all || (rule.group && *rule.group == m_selected))
            m_shown << i;
    }
}

QList<RegexScript> RegexRuleListState::shownRules() const
{
    QList<RegexScript> shown;
    shown.reserve(m_shown.size());
    for (int index : m_shown)
        shown << m_rules.at(index);
    return shown;
}

int RegexRuleListState::tilePosition(int index) const
{
    if (index < 0 || index >= m_rules.size())
        return -1;
    // Gives the same position for equal rules: with A, B, A both index 0 and index 2 answer 0.
    // Anything outside the list answers -1 above.
    return m_firstIndex.value(m_rules.at(index), index);
}

// ---- List changes ----

QList<RegexScript> RegexRuleListState::withRuleEnabled(int position, bool enabled) const
{
    QList<RegexScript> copy = m_rules;
    // `position` counts in the full list, not among the shown rules: with positions 1 and 4 shown,
    // the second shown rule is 4. A position outside the list gives back an unchanged copy.
    if (position >= 0 && position < copy.size())
        copy[position] = copy.at(position).copyWith(enabled);
    return copy;
}

QList<RegexScript> RegexRuleListState::withoutRule(int position) const
{
    QList<RegexScript> copy = m_rules;
    if (position >= 0 && position < copy.size())
        copy.removeAt(position);
    return copy;
}

QList<RegexScript> RegexRuleListState::withGroupEnabled(bool enabled) const
{
    QList<RegexScript> copy = m_rules;
    // Follows the current filter: one group when it is selected, the whole list under the label.
    for (int index : m_shown)
        copy[index] = copy.at(index).copyWith(enabled);
    return copy;
}

QList<RegexScript> RegexRuleListState::withSavedRule(const RegexScript &rule,
                                                     std::optional<int> position) const
{
    QList<RegexScript> copy = m_rules;
    // Without a position, or with one that no longer fits the list, the rule is appended, so what
    // the user saved is not lost.
    if (position && *position >= 0 && *position < copy.size())
        copy[*position] = rule;
    else
        copy << rule;
    return copy;
}

// ---- The rule dialog ----

RegexRuleCheck RegexRuleListState::checkRule(const RegexRuleForm &form, const QString &id)
{
    // Exactly one of error and rule is filled on return. The checks stop at the first problem, so
    // the user gets one message at a time.
    RegexRuleCheck check;
    const QString name = form.name.trimmed();
    const QString pattern = form.pattern.trimmed();
    if (name.isEmpty() || pattern.isEmpty()) {
        check.error =
            T::pick("规则名称和查找表达式不能为空", "Rule name and find pattern cannot be empty");
        return check;
    }
    // The compiled pattern is thrown away; what counts is whether compiling throws, so that a
    // malformed pattern is reported in the dialog.
    try {
        (void)Regex::user(pattern);
    } catch (const std::exception &e) {
        check.error = T::pick("正则表达式格式错误: ", "Regex format error: ") + describeError(e);
        return check;
    }
    const auto minDepth = readDepth(form.minDepth);
    // Tests the outer optional, which is empty only for bad input. A field left empty passes, and
    // its absent depth is copied into the rule below.
    if (!minDepth) {
        check.error =
            T::pick("最小深度必须是非负整数", "Minimum depth must be a non-negative integer");
        return check;
    }
    const auto maxDepth = readDepth(form.maxDepth);
    if (!maxDepth) {
        check.error =
            T::pick("最大深度必须是非负整数", "Maximum depth must be a non-negative integer");
        return check;
    }
    // Compared only when both depths are given. 2 and 2 pass, 3 and 2 do not, and a minimum of 5
    // without a maximum is fine.
    if (*minDepth && *maxDepth && **minDepth > **maxDepth) {
        check.error = T::pick("最小深度不能大于最大深度",
                              "Minimum depth cannot be greater than maximum depth");
        return check;
    }
    RegexScript rule;
    // An empty id means a new rule; an edited one keeps its id, by which sortImport() can
    // recognise it.
    rule.id = id.isEmpty() ? newUuid() : id;
    rule.scriptName = name;
    rule.findRegex = pattern;
    // Left untrimmed, unlike the name and the pattern: blanks at either end are part of the text
    // to insert.
    rule.replaceString = form.replacement;
    rule.placement = form.placement;
    rule.enabled = form.enabled;
    rule.minDepth = *minDepth;
    rule.maxDepth = *maxDepth;
    const QString group = form.group.trimmed();
    if (!group.isEmpty())
        rule.group = group;
    check.rule = rule;
    return check;
}

RegexTestOutcome RegexRuleListState::testRegex(const QString &pattern, const QString &replacement,
                                               const QString &input)
{
    using Kind = RegexTestOutcome::Kind;
    RegexTestOutcome outcome;
    // Trimmed as in checkRule(), so the test runs the same pattern that saving would store.
    const QString trimmed = pattern.trimmed();
    if (trimmed.isEmpty()) {
        outcome.kind = Kind::MissingPattern;
        outcome.message = T::pick("请先输入正则表达式", "Please enter a regex pattern first");
        return outcome;
    }
    // Not trimmed, so a text of blanks alone is accepted as test input.
    if (input.isEmpty()) {
        outcome.kind = Kind::MissingInput;
        outcome.message = T::pick("请输入测试文本", "Please enter test text");
        return outcome;
    }
    try {
        // Bounded like every rule: a runaway pattern ends in an error, not a frozen window.
        outcome.output = applySingleRegex(input, trimmed, replacement);
    } catch (const std::exception &e) {
        outcome.kind = Kind::Failed;
        outcome.output.clear();
        outcome.message = T::pick("正则表达式错误: ", "Regex error: ") + describeError(e);
        return outcome;
    }
    // Decided by comparing the texts, not by counting matches: replacing "a" with "a" in "abc"
    // leaves it the same and gives NoMatch.
    if (outcome.output == input) {
        outcome.kind = Kind::NoMatch;
        outcome.message =
            T::pick("正则表达式没有匹配到任何内容", "Regex pattern didn't match anything");
    } else {
        outcome.kind = Kind::Replaced;
        outcome.message = T::pick("正则替换测试成功", "Regex replacement test successful");
    }
    return outcome;
}

// ---- Export ----

QString RegexRuleListState::exportLabel() const
{
    // A fixed text instead of the label, so the file name does not depend on the language of the
    // user interface.
    return isAllSelected() ? QStringLiteral("all_groups") : m_selected;
}

Record RegexRuleListState::exportRule(const RegexScript &rule)
{
    Record json = Record::object();
    json["id"] = toStd(rule.id);
    json["scriptName"] = toStd(rule.scriptName);
    json["findRegex"] = toStd(rule.findRegex);
    json["replaceString"] = toStd(rule.replaceString);
    json["placement"] = toStd(rule.placement.name());
    json["enabled"] = rule.enabled;
    // Absent values are written as null, so each exported rule has the same keys. importedRule()
    // reads null as absent, which brings the rule back as it was.
    json["group"] = rule.group ? Record(toStd(*rule.group)) : Record();
    json["minDepth"] = rule.minDepth ? Record(*rule.minDepth) : Record();
    json["maxDepth"] = rule.maxDepth ? Record(*rule.maxDepth) : Record();
    return json;
}

Record RegexRuleListState::exportDocument(const QString &exportTime) const
{
    Record rules = Record::array();
    // Exports what the filter shows, so selecting a group first limits the file to that group.
    for (int index : m_shown)
        rules.push_back(exportRule(m_rules.at(index)));
    Record document = Record::object();
    // Null stands for all groups. parseImport() looks only at "rules", so this value and the
    // export time do not affect an import.
    document["group"] = isAllSelected() ? Record() : Record(toStd(m_selected));
    document["rules"] = std::move(rules);
    document["exportTime"] = toStd(exportTime);
    return document;
}

// The time in milliseconds keeps repeated exports of one group apart.
QString RegexRuleListState::exportFileName(const QString &label, qint64 msSinceEpoch)
{
    // A group is the user's free text: "../x" or "a/b" must not lead out of the folder.
    return QStringLiteral("regex_rules_") + FileNameUtils::sanitizeFileName(label) +
           QLatin1Char('_') + QString::number(msSinceEpoch) + QStringLiteral(".json");
}

QString RegexRuleListState::writeExportFile(const QString &folder) const
{
    const QString path =
        PathUtils::childPath(folder, exportFileName(exportLabel(), Clock::nowMs()));
    // Receives the reason of a failed write. If it stays empty, the path becomes the text of the
    // exception, so the message is not blank.
    QString error;
    if (!AtomicFile::write(path, json::dumpPretty(exportDocument(Clock::nowIso()), 2).toUtf8(),
                           std::nullopt, &error))
        throw VantiError(error.isEmpty() ? path : error);
    return path;
}

// ---- Import ----

QString RegexRuleListState::importFailedText(const QString &reason)
{
    return T::pick("导入失败: ", "Import failed: ") + reason;
}

QString RegexRuleListState::duplicateCountText(qsizetype count)
{
    const QString n = QString::number(count);
    return T::pick(QStringLiteral("发现 ") + n + QStringLiteral(" 个重复规则"),
                   QStringLiteral("Found ") + n + QStringLiteral(" duplicate rules"));
}

QString RegexRuleListState::importQuestionText(qsizetype count)
{
    const QString n = QString::number(count);
    return T::pick(QStringLiteral("将导入 ") + n + QStringLiteral(" 条正则规则，是否继续？"),
                   QStringLiteral("Will import ") + n + QStringLiteral(" regex rules, continue?"));
}

QString RegexRuleListState::importedText(qsizetype count)
{
    const QString n = QString::number(count);
    return T::pick(QStringLiteral("成功导入 ") + n + QStringLiteral(" 条正则规则"),
                   QStringLiteral("Successfully imported ") + n + QStringLiteral(" regex rules"));
}

RegexImportReading RegexRuleListState::parseImport(const QString &text)
{
    using Outcome = RegexImportReading::Outcome;
    Record document;
    try {
        document = json::parseImported(
            text, T::pick("内容不是有效的 JSON", "The content is not valid JSON"));
    } catch (const VantiError &e) {
        return importMessage(Outcome::Failed, importFailedText(e.message()));
    }
    // The top level has to be an object as exportDocument() builds it. The bare array that
    // RegexRuleCodec stores in a config is refused here.
    if (!document.is_object())
        return importMessage(
            Outcome::Failed,
            importFailedText(T::pick("内容不是 JSON 对象", "The content is not a JSON object")));
    const auto list = document.find("rules");
    if (list == document.end() || !list->is_array())
        return importMessage(Outcome::FormatError,
                             T::pick("导入失败: JSON格式错误", "Import Failed: JSON format error"));
    // Ready means only that the document has the right form. Every usable rule goes into `fresh`
    // for now, and the list may be empty; sortImport() splits it and reports an empty one.
    RegexImportReading reading;
    reading.outcome = Outcome::Ready;
    for (const Record &element : *list) {
        if (std::optional<RegexScript> rule = importedRule(element))
            reading.fresh << std::move(*rule);
    }
    return reading;
}

RegexImportReading RegexRuleListState::parseImportFile(const QString &path)
{
    using Outcome = RegexImportReading::Outcome;
    // A rules file is small, and the whole text is held at once.
    const UserFile::Reading file = UserFile::readNow(path, maxImportBytes);
    // Asked before the general failure below, which would show the reader's own reason instead of
    // this clearer text.
    if (file.failure == UserFile::Reading::Failure::TooLarge)
        return importMessage(
            Outcome::Failed,
            importFailedText(T::pick("文件过大，不是正则规则文件",
                                     "The file is too large to be a regex rules file")));
    if (!file.ok())
        return importMessage(Outcome::Failed, importFailedText(file.reason));
    return parseImport(QString::fromUtf8(file.bytes));
}

RegexImportReading RegexRuleListState::sortImport(RegexImportReading parsed,
                                                  const QList<RegexScript> &current)
{
    using Outcome = RegexImportReading::Outcome;
    // An earlier failure passes through unchanged, so the result of parseImport() can be handed on
    // without checking it first.
    if (parsed.outcome != Outcome::Ready)
        return parsed;
    // Filled from the current rules only. Two equal rules inside the imported file are not
    // compared with each other, and both can end up as fresh.
    QSet<QString> ids;
    QSet<FindReplace> contents;
    ids.reserve(current.size());
    contents.reserve(current.size());
    for (const RegexScript &rule : current) {
        ids.insert(rule.id);
        contents.insert(findReplaceOf(rule));
    }
    RegexImportReading sorted;
    sorted.outcome = Outcome::Ready;
    for (RegexScript &rule : parsed.fresh) {
        // One match is enough. If the current rule has id "1" and turns a into b, an import with
        // id "1" and other content is a duplicate, and so is id "9" turning a into b. Id "9" with
        // other content is fresh.
        if (ids.contains(rule.id) || contents.contains(findReplaceOf(rule)))
            sorted.duplicates << std::move(rule);
        else
            sorted.fresh << std::move(rule);
    }
    // Reached when no element of the file was usable; duplicates alone still count as something to
    // import.
    if (sorted.fresh.isEmpty() && sorted.duplicates.isEmpty())
        return importMessage(Outcome::NothingValid,
                             T::pick("没有有效的正则规则可导入", "No valid regex rules to import"));
    return sorted;
}

QList<RegexScript> RegexRuleListState::mergeImport(const QList<RegexScript> &current,
                                                   const RegexImportReading &reading,
                                                   bool overwrite)
{
    QList<RegexScript> merged;
    merged.reserve(current.size() + reading.importCount(overwrite));
    // Overwriting first removes each current rule that shares an id or the content with a
    // duplicate. One duplicate can remove two rules, if it has the id of the first and the content
    // of the second.
    if (overwrite && !reading.duplicates.isEmpty()) {
        QSet<QString> ids;
        QSet<FindReplace> contents;
        for (const RegexScript &rule : reading.duplicates) {
            ids.insert(rule.id);
            contents.insert(findReplaceOf(rule));
        }
        for (const RegexScript &rule : current) {
            if (!ids.contains(rule.id) && !contents.contains(findReplaceOf(rule)))
                merged << rule;
        }
    } else {
        merged = current;
    }
    // Imported rules go to the end, so an overwritten rule loses its old place. With current r1
    // and r2, a fresh f and a duplicate d of r1, overwriting gives r2, f, d; otherwise the result
    // is r1, r2, f and d is left out.
    merged << reading.fresh;
    if (overwrite)
        merged << reading.duplicates;
    return merged;
}

} // namespace vanti
