#include "core/livepages/LivePageImport.h"

#include "core/livepages/LivePageEditorState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/StorageService.h"

namespace vanti {

namespace {

QString importedText(const Record &object, const char *key)
{
    const Record &value = object.at(key);
    if (!value.is_string())
        throw VantiError(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return toQ(value.get<std::string>());
}

// A text field that may be absent: missing, null or empty gives none (an empty icon or note
// means none, as the editor stores it).
std::optional<QString> importedOptionalText(const Record &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw VantiError(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    QString text = toQ(it->get<std::string>());
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

// The data define and the sample data as the record stores them: text as it is, an object
// or array as its compact JSON, a number or boolean as its plain text form.
std::optional<QString> importedDataText(const Record &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return toQ(it->get<std::string>());
    return json::dumpQ(*it);
}

} // namespace

LivePageImport::Parsed LivePageImport::parse(const QByteArray &bytes)
{
    Parsed out;
    const std::optional<Record> value = json::tryParse(bytes);
    if (!value || !value->is_object()) {
        out.error = QStringLiteral("文件格式错误");
        return out;
    }
    const Record &object = *value;
    if (!object.contains("name") || !object.contains("slug") || !object.contains("htmlCode")) {
        out.error = QStringLiteral("缺少必要字段 (name, slug, htmlCode)");
        return out;
    }
    try {
        LivePageManager::NewPage page;
        page.slug = importedText(object, "slug");
        // A slug outside the rule could never be saved again by the editor; refused before
        // anything is asked or stored.
        if (!LivePageManager::isValidSlug(page.slug)) {
            out.error = LivePageEditorState::slugWarning();
            out.refusedAsWarning = true;
            return out;
        }
        page.name = importedText(object, "name");
        page.htmlCode = importedText(object, "htmlCode");
        page.icon = importedOptionalText(object, "icon");
        page.note = importedOptionalText(object, "note");
        const auto showIcon = object.find("showIcon");
        if (showIcon != object.end() && !showIcon->is_null()) {
            if (!showIcon->is_boolean())
                throw VantiError(QStringLiteral("\"showIcon\" is not a boolean"));
            page.showIcon = showIcon->get<bool>();
        }
        page.dataDefine = importedDataText(object, "dataDefine");
        page.dataDemo = importedDataText(object, "dataDemo");
        out.page = std::move(page);
    } catch (const std::exception &e) {
        out.error = T::pick("导入失败: ", "Import failed: ") + exceptionText(e);
    }
    return out;
}

QCoro::Task<LivePageImport::Outcome> LivePageImport::importFile(QString path,
                                                                AskOverwrite askOverwrite,
                                                                QPointer<QObject> owner)
{
    const bool guarded = !owner.isNull();
    const auto gone = [&owner, guarded] { return guarded && owner.isNull(); };
    const auto failed = [](const QString &text) { return Outcome{Outcome::Failed, text}; };
    // Read and parsed on a worker: an export file can be large, and its parse is as long.
    auto reading = worker::run([path]() {
        const UserFile::Reading file = UserFile::readNow(path, maxImportBytes);
        if (!file.ok()) {
            Parsed refused;
            refused.error = T::pick("导入失败: ", "Import failed: ") +
                            (file.failure == UserFile::Reading::Failure::TooLarge
                                 ? file.error
                                 : QStringLiteral("Exception: ") + file.reason);
            return refused;
        }
        return parse(file.bytes);
    });
    Parsed parsed = co_await std::move(reading);
    if (gone())
        co_return Outcome{};
    if (!parsed.page)
        co_return Outcome{parsed.refusedAsWarning ? Outcome::Refused : Outcome::Failed,
                          parsed.error};
    LivePageManager::NewPage page = std::move(*parsed.page);

    StorageService storage;
    LivePageManager manager(storage);
    std::optional<LivePageConfig> target;
    auto checking = manager.isSlugAvailable(page.slug);
    const bool available = co_await std::move(checking);
    if (gone())
        co_return Outcome{};
    if (!available) {
        auto asking = askOverwrite(page.slug);
        const bool overwrite = co_await std::move(asking);
        if (!overwrite || gone())
            co_return Outcome{};
        auto finding = manager.getLivePageBySlug(page.slug);
        target = co_await std::move(finding);
        if (gone())
            co_return Outcome{};
    }
    bool stored = false;
    if (target) {
        // The overwritten record keeps its id and takes the import time as its creation time.
        const LivePageConfig record = page.toRecord(target->id, Clock::nowMs());
        auto updating = manager.updateLivePage(record);
        stored = co_await std::move(updating);
    } else {
        auto creating = manager.createLivePage(page);
        stored = co_await std::move(creating);
    }
    if (!stored)
        co_return failed(T::pick("导入失败", "Import Failed"));
    co_return Outcome{Outcome::Imported, T::pick("导入成功", "Import Success")};
}

} // namespace vanti
