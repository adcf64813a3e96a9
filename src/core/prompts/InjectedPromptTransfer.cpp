/*
 * Turns a list of prompts into a JSON export file and brings such a file, or a preset, back into
 * the stored library. An import first passes through readFile and readText, which either check and
 * complete the prompts or hand back raw preset items for extractPreset to convert. The resulting
 * list goes to importPrompts, which runs plan on the library as stored at that moment and waits
 * for the write. The functions share no state: each result travels in a Reading or an Outcome, and
 * a Reading whose kind is not None ends the import.
 */
#include "core/prompts/InjectedPromptTransfer.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/ImportedJson.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <QDir>
#include <QSet>
#include <cmath>

namespace vanti {

using Kind = InjectedPromptTransfer::MessageKind;
using Reading = InjectedPromptTransfer::Reading;

namespace {

// The kind passed in is what makes ok() false; both lists of the Reading stay empty, so a stopped
// import carries no half-checked prompts.
Reading transferMessage(Kind kind, const QString &message)
{
    Reading reading;
    reading.kind = kind;
    reading.message = message;
    return reading;
}

// An explicit null counts as missing, so {"name": null} is treated like an item without a name.
bool isAbsent(const Record &item, const char *key)
{
    const auto it = item.find(key);
    return it == item.end() || it->is_null();
}

// A required text field: a number or a boolean becomes its text; an object or a list cannot
// be a name or a content, so the import stops rather than store something no screen can read.
// Answers the warning or error that ends the import, or nothing.
std::optional<Reading> requireTextField(Record &item, const char *key, const char *missingZh,
                                        const char *missingEn)
{
    if (isAbsent(item, key))
        return transferMessage(Kind::Warning, T::pick(missingZh, missingEn));
    // A reference into the item, so the conversion below changes the item itself. The key is known
    // to exist here, so operator[] inserts nothing.
    Record &value = item[key];
    if (value.is_object() || value.is_array())
        return transferMessage(Kind::Error,
                               InjectedPromptTransfer::importFailedText(
                                   T::pick("“%1”必须是文本", "\"%1\" must be text").arg(toQ(key))));
    // Lists, objects and null are ruled out above, which leaves numbers and booleans: an id of 5
    // becomes "5". An empty string is text already and passes.
    if (!value.is_string())
        value = toStd(json::toText(value));
    return std::nullopt;
}

// Unlike a required field, a value of the wrong type is not converted but replaced: a role of 3
// becomes the fallback "system".
void defaultUnlessText(Record &item, const char *key, const char *fallback)
{
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string())
        item[key] = fallback;
}

// Completes and repairs one item of an injected prompts file in place (the required fields
// are already text).
void completeImportedPrompt(Record &item)
{
    defaultUnlessText(item, "role", "system");
    defaultUnlessText(item, "position", "relative");
    item["depth"] = InjectedPrompt::depth(item, InjectedPrompt::kLibraryDepth);
    defaultUnlessText(item, "enableStatus", "global");
    // The contains test comes first because operator[] would insert a null "group" into an item
    // that has none. A null group is erased as well.
    if (item.contains("group") && !item["group"].is_string())
        item.erase("group");
    // Migration runs last so that it sees an item whose fields are already filled in and of the
    // right type.
    item = InjectedPrompt::_migratePromptData(item);
}

QString importedCountText(qsizetype count)
{
    return T::pick(QStringLiteral("成功导入%1个新提示词"),
                   QStringLiteral("Successfully imported %1 new prompts"))
        .arg(count);
}

} // namespace

QString InjectedPromptTransfer::modeValue(Mode mode)
{
    switch (mode) {
    case Mode::Merge:
        return QStringLiteral("merge");
    case Mode::AddNew:
        return QStringLiteral("add_new");
    case Mode::Replace:
        return QStringLiteral("replace");
    }
    // The switch has no default, so a compiler can warn when a new mode is not handled; this line
    // serves only a value outside the enum.
    return {};
}

QString InjectedPromptTransfer::importFailedText(const QString &reason)
{
    return T::pick("导入失败: ", "Import failed: ") + reason;
}

// ---- Export ----

QByteArray InjectedPromptTransfer::exportText(const QList<Record> &prompts)
{
    // Made as an array explicitly, because a default Record is null: an empty library exports
    // "prompts" as [] and not as null.
    Record list = Record::array();
    for (const Record &prompt : prompts)
        list.push_back(prompt);
    Record file = Record::object();
    file["prompts"] = std::move(list);
    return json::dumpUtf8(file);
}

QString InjectedPromptTransfer::exportFileName(qint64 msSinceEpoch)
{
    QString name = T::pick("注入提示词_", "Injected_Prompt_") + QString::number(msSinceEpoch) +
                   QStringLiteral(".json");
    for (QChar &c : name)
        if (c.isSpace())
            c = u'_';
    return name;
}

QString InjectedPromptTransfer::writeExportFile(const QList<Record> &prompts)
{
    QString path = QDir(AppPaths::temporaryDir()).filePath(exportFileName(Clock::nowMs()));
    QString error;
    // When the writer gives no reason, the path stands in for it, so the exception never carries
    // an empty message.
    if (!AtomicFile::write(path, exportText(prompts), std::nullopt, &error))
        throw VantiError(error.isEmpty() ? path : error);
    return path;
}

// ---- Import: reading the file ----

Reading InjectedPromptTransfer::readFile(const QString &path)
{
    const UserFile::Reading file = UserFile::readNow(path, maxImportBytes);
    if (!file.ok())
        return transferMessage(Kind::Error, importFailedText(file.error));
    return readText(file.bytes);
}

// The checks run from the outside in: the text parses, the top level is an object with "prompts",
// that is a list, its items are objects. Only then are fields looked at. The first failure ends
// the import, and no item of the file is kept.
Reading InjectedPromptTransfer::readText(const QByteArray &utf8)
{
    Record doc;
    try {
        doc = json::parseImported(
            utf8, T::pick("不是有效的注入提示词格式", "Invalid injected prompt format"));
    } catch (const VantiError &e) {
        return transferMessage(Kind::Error, importFailedText(e.message()));
    }
    if (!doc.is_object() || !doc.contains("prompts"))
        return transferMessage(
            Kind::Warning, T::pick("不是有效的注入提示词格式", "Invalid injected prompt format"));
    const Record &list = doc["prompts"];
    // A null "prompts" passes this test and is then handled as an empty list, which ends in the
    // warning about a file without prompts.
    if (!list.is_null() && !list.is_array())
        return transferMessage(Kind::Error, importFailedText(T::pick("“prompts”不是列表",
                                                                     "\"prompts\" is not a list")));
    QList<Record> items;
    if (list.is_array()) {
        for (const Record &item : list) {
            // The items taken so far plus one give the position counted from 1: in [{}, 5] one
            // item is held when 5 is reached, so the message names item 2.
            if (!item.is_object())
                return transferMessage(
                    Kind::Error,
                    importFailedText(T::pick(QStringLiteral("第 %1 项不是对象"),
                                             QStringLiteral("item %1 is not an object"))
                                         .arg(items.size() + 1)));
            items.append(item);
        }
    }
    if (items.isEmpty())
        return transferMessage(Kind::Warning,
                               T::pick("导入的文件中没有提示词", "No prompts in imported file"));

    Reading reading;
    // Must come before the field checks: preset items need not have an "id" and would be stopped
    // there. They are handed on unchanged.
    if (_detectSillyTavernFormat(items)) {
        reading.isPreset = true;
        reading.presetItems = std::move(items);
        return reading;
    }

    // Covers repeats within this file only; an id that the library already holds is dealt with in
    // plan.
    QSet<QString> seenIds;
    for (Record &item : items) {
        if (auto stop = requireTextField(item, "id", "缺少ID字段", "Missing ID field"))
            return *stop;
        if (auto stop = requireTextField(item, "name", "缺少名称字段", "Missing name field"))
            return *stop;
        if (auto stop = requireTextField(item, "content", "缺少内容字段", "Missing content field"))
            return *stop;
        completeImportedPrompt(item);
        // Two prompts under one id would be changed and deleted together from then on.
        const QString id = InjectedPrompt::id(item);
        // The first prompt keeps its id and later ones get a UUID: a, a, b becomes a, new, b. The
        // insert below reads the id again so that the new one is recorded too.
        if (seenIds.contains(id))
            item["id"] = toStd(newUuid());
        seenIds.insert(InjectedPrompt::id(item));
    }
    reading.prompts = std::move(items);
    return reading;
}

// One item with the key is enough to make the whole file a preset, and the key's value does not
// matter.
bool InjectedPromptTransfer::_detectSillyTavernFormat(const QList<Record> &items)
{
    for (const Record &item : items)
        if (item.is_object() && item.contains("identifier"))
            return true;
    return false;
}

QList<Record> InjectedPromptTransfer::_convertSillyTavernPrompts(const QList<Record> &items)
{
    // Read once for the whole list, so the index alone keeps the ids apart. With stamp 1000 and
    // the second of three items skipped, the ids are "1000" and "1002".
    const qint64 stamp = Clock::nowMs();
    // Ends in the day of the month: on the 7th the group is "Tavern Preset_7" in English.
    const QString group = T::pick("酒馆预设", "Tavern Preset") + QLatin1Char('_') +
                          QString::number(Clock::now().date().day());
    QList<Record> prompts;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Record &item = items[i];
        if (!item.is_object())
            continue;
        // Only a boolean true marks an item to skip; the number 1 or the text "true" does not.
        const Record marker = json::valueOrNull(item, "marker");
        if (marker.is_boolean() && marker.get<bool>())
            continue;
        const QString content = json::toText(json::valueOrNull(item, "content")).trimmed();
        if (content.isEmpty())
            continue;

        QString name;
        if (!isAbsent(item, "name"))
            name = json::toText(item.at("name")).trimmed();
        else if (!isAbsent(item, "identifier"))
            name = json::toText(item.at("identifier"));
        else
            name = InjectedPrompt::unnamedLabel();
        const QString role =
            isAbsent(item, "role") ? QStringLiteral("system") : json::toText(item.at("role"));

        // An item placed by neither key is a relative prompt; any placement key puts it into the
        // chat history at its depth (0 when it gives none), as the other front end counts it.
        QString position = QStringLiteral("relative");
        // Three cases: neither key gives relative at depth 1, "injection_position" alone gives
        // chat_history at depth 0, and an "injection_depth" of 4 gives chat_history at depth 4.
        int depth = 1;
        if (!isAbsent(item, "injection_position") || !isAbsent(item, "injection_depth")) {
            position = QStringLiteral("chat_history");
            depth = 0;
            if (!isAbsent(item, "injection_depth")) {
                // A depth that cannot be read ends the whole conversion, not just this item;
                // extractPreset turns the exception into the message shown.
                const auto number = InjectedPrompt::wholeNumber(item.at("injection_depth"));
                if (!number)
                    throw VantiError(T::pick("“injection_depth”不是数字",
                                             "\"injection_depth\" is not a number"));
                depth = *number;
            }
        }

        // Built from scratch, so preset keys not set here are dropped.
        Record prompt = Record::object();
        prompt["id"] = toStd(QString::number(stamp + i));
        prompt["name"] = toStd(name);
        prompt["content"] = toStd(content);
        prompt["role"] = toStd(role);
        prompt["position"] = toStd(position);
        prompt["depth"] = depth;
        // The status that ManualPromptGroups lists, so converted prompts appear in the per-chat
        // picker.
        prompt["enableStatus"] = "manual";
        prompt["group"] = toStd(group);
        prompts.append(std::move(prompt));
    }
    return prompts;
}

// Catches every std::exception, JSON type errors included. The Reading under construction is
// dropped, so prompts converted before the failure are not returned.
Reading InjectedPromptTransfer::extractPreset(const QList<Record> &items)
{
    try {
        Reading reading;
        reading.prompts = _convertSillyTavernPrompts(items);
        return reading;
    } catch (const std::exception &e) {
        return transferMessage(Kind::Error, importFailedText(describeError(e)));
    }
}

// ---- Import: the chosen mode ----

InjectedPromptTransfer::Outcome InjectedPromptTransfer::plan(const QList<Record> &library,
                                                             QList<Record> imported, Mode mode,
                                                             const QString &group)
{
    // Applied before the mode is looked at, so it holds for all three. A blank group leaves each
    // prompt's own group alone.
    const QString groupOverride = group.trimmed();
    if (!groupOverride.isEmpty())
        for (Record &prompt : imported)
            prompt["group"] = toStd(groupOverride);

    // The store starts unset, which means that nothing is written; a branch must set it to change
    // the library.
    Outcome outcome;
    outcome.kind = Kind::Info;
    switch (mode) {
    case Mode::Replace:
        outcome.store = std::move(imported);
        outcome.message =
            T::pick("成功导入并替换所有提示词", "Successfully imported and replaced all prompts");
        break;
    case Mode::Merge: {
        // On an equal id the library's prompt wins: library a, b with imported b, c gives a, b, c
        // and a count of 1. The set is not extended while filtering, so the imported ids must
        // already differ from each other.
        QSet<QString> known;
        for (const Record &prompt : library)
            if (prompt.is_object())
                known.insert(InjectedPrompt::id(prompt));
        QList<Record> kept;
        for (Record &prompt : imported)
            if (!known.contains(InjectedPrompt::id(prompt)))
                kept.append(std::move(prompt));
        // Leaves the store unset, so an import without news writes nothing.
        if (kept.isEmpty()) {
            outcome.message = T::pick("没有新的提示词需要导入", "No new prompts to import");
            break;
        }
        outcome.message = importedCountText(kept.size());
        outcome.store = library + kept;
        break;
    }
    case Mode::AddNew:
        // With fresh ids there is nothing to compare: a prompt the library already holds is added
        // again as a separate one.
        for (Record &prompt : imported)
            prompt["id"] = toStd(newUuid());
        outcome.message = importedCountText(imported.size());
        outcome.store = library + imported;
        break;
    }
    return outcome;
}

QCoro::Task<InjectedPromptTransfer::Outcome>
InjectedPromptTransfer::importPrompts(StorageService &storage, QList<Record> imported, Mode mode,
                                      QString group)
{
    // The library as stored now, so a change another screen stored since the page loaded is
    // kept. A library of thousands of prompts is read, merged and written out on a worker.
    auto outcome = std::make_shared<Outcome>();
    // The lambda fills the shared outcome, so it must not be read before the first co_await below
    // has finished.
    auto changing = JsonPreference::changeOnWorker(
        storage.prefs(), QStringLiteral("injected_prompts"), JsonPreference::Shape::List,
        [outcome, imported = std::move(imported), mode,
         group = std::move(group)](std::optional<Record> stored) -> std::optional<Record> {
            QList<Record> library;
            if (stored)
                for (Record &prompt : *stored)
                    library.append(std::move(prompt));
            *outcome =
                plan(InjectedPrompt::migrateAll(std::move(library)).prompts, imported, mode, group);
            // Returning nothing leaves the stored list as it is, including legacy values that were
            // migrated only for the plan.
            if (!outcome->store)
                return std::nullopt;
            Record list = Record::array();
            for (const Record &prompt : *outcome->store)
                list.push_back(prompt);
            return list;
        });
    // Two waits: the first for the change itself, the second for its write. Without a future there
    // is no write to wait for and the plan's outcome is returned as it is.
    std::optional<QFuture<bool>> written = co_await changing;
    // The outcome waits for the disk (off this thread): a list that was not stored is no import.
    if (written && !co_await *written) {
        qCWarning(lcStorage) << "the imported prompts could not be stored";
        // Nothing was imported: the user hears that, not the count of the plan.
        outcome->store.reset();
        outcome->kind = Kind::Error;
        outcome->message =
            importFailedText(T::pick("提示词无法保存", "the prompts could not be saved"));
    }
    co_return *outcome;
}

} // namespace vanti
