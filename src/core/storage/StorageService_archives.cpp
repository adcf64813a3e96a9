// Importing the chat files of the older storage into the database.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageHelpers.h"
#include "core/storage/StorageService.h"

#include <QFileInfo>

namespace vanti {

using namespace storage_detail;
namespace cf = content_files;

namespace {
// Imports every legacy chat file of the folder on the connection given; answers how many.
int importLegacyChatFiles(Database &db, const QString &folder)
{
    int count = 0;
    for (const QString &name : cf::fileNames(folder, {QStringLiteral(".json")})) {
        const QString path = folder + QLatin1Char('/') + name;
        try {
            QString error;
            const auto record = cf::readJson(path, &error);
            if (!record)
                throw VantiError(error);
            if (!record->is_object())
                throw VantiError(QStringLiteral("not a chat record object: ") + name);
            const auto id = record->find("id");
            if (id == record->end() || !id->is_string() ||
                id->get_ref<const std::string &>().empty())
                throw VantiError(QStringLiteral("chat record without a text id: ") + name);
            // The row is stored under the record's own id, and its messages go to that same
            // chat: merging them under the file name's id instead would leave them attached
            // to no chat whenever the two differ.
            const QString chatId = toQ(id->get_ref<const std::string &>());
            const QString fileId = QString(name).remove(QStringLiteral(".json"));
            if (fileId != chatId)
                qCInfo(lcStorage).noquote()
                    << QStringLiteral("Legacy chat file %1 holds chat %2; imported as %2")
                           .arg(name, chatId);
            DbService::writeChatRow(db, *record);
            const QList<Record> messages =
                messageObjects(record->value("messages", Record::array()));
            if (!messages.isEmpty())
                DbService::mergeChatMessages(db, chatId, messages);
            ++count;
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << QStringLiteral("导入聊天记录失败: ") + toQ(e.what());
        }
    }
    return count;
}
} // namespace

QCoro::Task<int> StorageService::loadChatMetaAndMessagesFromFiles()
{
    try {
        co_await ensureDatabaseInitialized();
        const QString folder = AppPaths::documentsDir() + QStringLiteral("/chats");
        if (!QFileInfo(folder).isDir())
            co_return 0;
        // Hundreds of files of thousands of messages each: read, decoded and merged on a
        // worker, with a connection of its own.
        auto work = [folder](Database &db) { return importLegacyChatFiles(db, folder); };
        auto task = dbService().onWorker(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("恢复聊天记录和消息失败: ") + toQ(e.what());
        co_return 0;
    }
}

} // namespace vanti
