/*
 * Converts the editor's text fields to and from two portable forms: a JSON export file and a
 * string of key=value pairs for a QR code. Both are built from transferKeys, which also limits
 * what an import may set. Import works in two passes, first reading and checking all values and
 * then writing them, so a rejected text leaves the editor state as it was. After writing, it
 * compares where each key field would be sent before and after, and clears an old key whose target
 * changed.
 */
#include "core/apiconfig/ApiConfigTransfer.h"

#include "core/ai/AIServiceFactory.h"
#include "core/apiconfig/QueryParameters.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/FileNameUtils.h"

#include <QDir>
#include <QStandardPaths>

namespace vanti {

namespace {

// Each key field and the address it is sent to; an empty address falls back to the base URL.
struct KeyTarget
{
    const char *key;
    const char *url;
    // Null when the service has no spec field of its own; its target is then the address alone.
    const char *spec;
};
// A new key field needs a row here, or an import that changes its address would keep the old key.
constexpr KeyTarget kKeyTargets[] = {
    {"apiKey", "apiBaseUrl", "apiSpec"},
    {"embeddingApiKey", "embeddingApiUrl", nullptr},
    {"summaryApiKey", "summaryApiUrl", "summaryApiSpec"},
    {"speechApiKey", "speechApiUrl", nullptr},
    {"imageApiKey", "imageApiUrl", nullptr},
    {"visionApiKey", "visionApiUrl", "visionApiSpec"},
    {"asrApiKey", "asrApiUrl", nullptr},
};

// Gives a text meant only for comparison, not a usable address. With apiSpec "openai",
// visionApiSpec "default" and no visionApiUrl, the vision target is "openai|" plus the base URL. A
// change of the base URL therefore changes the target of each service that has no address of its
// own.
QString targetOf(const ApiConfigEditorState &state, const KeyTarget &target)
{
    QString url = state.text(QLatin1String(target.url)).trimmed();
    if (url.isEmpty())
        url = state.text(QStringLiteral("apiBaseUrl")).trimmed();
    if (!target.spec)
        return url;
    QString spec = state.text(QStringLiteral("apiSpec")).trimmed();
    {
        const QString own = state.text(QLatin1String(target.spec)).trimmed();
        if (!own.isEmpty() && own != u"default")
            spec = own;
    }
    return spec + QLatin1Char('|') + url;
}

} // namespace

// The id, the switches and the regex rules are not listed, so an import leaves them alone. The
// order here is also the order of the pairs in the QR text.
const QStringList &ApiConfigTransfer::transferKeys()
{
    static const QStringList keys = {
        "name",           "apiBaseUrl",      "apiKey",          "chatModel",        "apiSystemPrompt",
        "temperature",    "apiSpec",         "embeddingModel",  "embeddingApiUrl",  "embeddingApiKey",
        "summaryModel",   "summaryApiSpec",  "summaryApiUrl",   "summaryApiKey",    "speechModel",
        "speechModelParams", "speechApiUrl", "speechApiKey",    "imageModel",       "imageModelParams",
        "imageApiUrl",    "imageApiKey",     "asrModel",        "asrModelParams",   "asrApiUrl",
        "asrApiKey",      "visionModel",     "visionApiUrl",    "visionApiKey",     "visionApiSpec",
        "chatModelParams"};
    return keys;
}

// Values go out untrimmed and empty ones are included, so importing the file also empties fields
// that were empty at export. The time is passed in, not read here.
Record ApiConfigTransfer::buildExportRecord(const ApiConfigEditorState &state, const QDateTime &now, int micros)
{
    Record data = Record::object();
    for (const QString &key : transferKeys())
        data[toStd(key)] = toStd(state.text(key));
    Record record = Record::object();
    record["data"] = std::move(data);
    record["type"] = "api_config";
    record["version"] = "1.0";
    record["exportTime"] = toStd(isotime::format(now, micros));
    return record;
}

QByteArray ApiConfigTransfer::exportFileText(const Record &exportRecord)
{
    return json::dumpPretty(exportRecord, 2).toUtf8();
}

// The name "Work" at 1234 gives "Work_1234.json". Sanitising comes last, so it covers the whole
// name, whatever the user typed.
QString ApiConfigTransfer::exportFileName(const QString &name, qint64 msSinceEpoch)
{
    const QString base = name.isEmpty() ? QStringLiteral("api_config") : name;
    return FileNameUtils::sanitizeFileName(base + QLatin1Char('_') + QString::number(msSinceEpoch)
                                           + QStringLiteral(".json"));
}

QString ApiConfigTransfer::writeExportFile(const QString &directory, const QString &fileName, const QByteArray &text)
{
    // The name is already sanitised; joining through QDir keeps it a plain child of the folder.
    const QString path = QDir(directory).filePath(QFileInfo(fileName).fileName());
    QString error;
    // The text contains the API keys, hence the owner-only permissions. If the write fails without
    // a message, the path serves as the error text.
    if (!AtomicFile::write(path, text, AtomicFile::ownerOnly(), &error))
        throw VantiError(error.isEmpty() ? path : error);
    return path;
}

QString ApiConfigTransfer::downloadsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// Empty fields are left out, which keeps the code small: a config with only a name and a chat
// model gives "name=Home&chatModel=m1". Encoding the value keeps an "&" inside it from ending the
// pair.
QString ApiConfigTransfer::buildQrText(const ApiConfigEditorState &state)
{
    QStringList pairs;
    for (const QString &key : transferKeys()) {
        const QString value = state.text(key);
        if (!value.isEmpty())
            pairs << key + QLatin1Char('=') + QueryParameters::encode(value);
    }
    return pairs.join(QLatin1Char('&'));
}

Record ApiConfigTransfer::parseQrText(const QString &text)
{
    // Malformed encoding throws, so the caller gets either a complete record or none.
    auto decode = [](const QString &part) {
        bool ok = true;
        const QString decoded = QueryParameters::decode(part, true, &ok);
        if (!ok)
            throw VantiError(QStringLiteral("Invalid percent-encoding: ") + part);
        return decoded;
    };
    QueryParameters::List entries;
    // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value.
    const QStringList pieces = text.split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        // In "a=1&&=x&b&c=d=e" the empty piece and "=x" are skipped because they have no key, "b"
        // gets an empty value, and "c" gets "d=e" because only the first "=" separates.
        if (piece.isEmpty() || piece.startsWith(QLatin1Char('=')))
            continue;
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0)
            QueryParameters::set(entries, decode(piece), QString());
        else
            QueryParameters::set(entries, decode(piece.left(eq)), decode(piece.mid(eq + 1)));
    }
    Record object = Record::object();
    for (const auto &[key, value] : entries)
        object[toStd(key)] = toStd(value);
    return object;
}

// Each early return comes before the state is touched and before ok is set. Only the nesting check
// also gives an error text.
ApiConfigTransfer::ImportResult ApiConfigTransfer::processImportData(const QString &text, ApiConfigEditorState &state)
{
    ImportResult result;
    const std::optional<Record> parsed = json::tryParse(text);
    if (!parsed || !parsed->is_object())
        return result;
    const Record *source = &*parsed;
    // An export file holds its fields under "data". Without that entry, or with null there, the
    // object itself is read as the field list; any other type rejects the import.
    if (const auto data = parsed->find("data"); data != parsed->end() && !data->is_null()) {
        if (!data->is_object())
            return result;
        source = &*data;
    }

    // Must be taken before the writes below, since targetOf reads the current fields.
    QHash<QString, QString> targetsBefore;
    for (const KeyTarget &target : kKeyTargets)
        targetsBefore.insert(QLatin1String(target.key), targetOf(state, target));

    // Every value is read and checked before the first is written.
    QList<std::pair<QString, QString>> values;
    for (const QString &key : transferKeys()) {
        const auto it = source->find(toStd(key));
        // A missing or null entry leaves the field as it is, while an empty text overwrites it.
        if (it == source->end() || it->is_null())
            continue;
        QString value;
        // Temperature may also be a JSON number, such as 0.7, and is stored as text. Another type
        // in any other field rejects the whole import.
        if (it->is_string())
            value = toQ(it->get_ref<const std::string &>());
        else if (key == u"temperature")
            value = json::toText(*it);
        else
            return result;
        if (ApiConfigEditorState::paramsKeys().contains(key) &&
            AIServiceFactory::paramsNestTooDeep(value)) {
            result.error = AIServiceFactory::paramsTooDeepText();
            return result;
        }
        values.append({key, std::move(value)});
    }

    // Keys that arrived with a non-blank value; these belong to the imported config and are kept
    // below.
    QStringList carried;
    for (const auto &[key, value] : values) {
        state.setText(key, value);
        if (!value.trimmed().isEmpty())
            carried << key;
    }

    // A config that now talks to another host or provider must not take the old key along.
    for (const KeyTarget &target : kKeyTargets) {
        const QString key = QLatin1String(target.key);
        if (carried.contains(key) || state.text(key).isEmpty())
            continue;
        // If the base URL changes and the import has no apiKey, the old apiKey is cleared and
        // reported in clearedKeys; if the target is the same, it stays. Clearing one key cannot
        // affect later rows, because targets depend only on address and spec fields.
        if (targetOf(state, target) != targetsBefore.value(key)) {
            state.setText(key, QString());
            result.clearedKeys << key;
        }
    }
    result.ok = true;
    return result;
}

} // namespace vanti
