#pragma once

// Chat rows of the test database as the tests of storing screens read and prepare them.

#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"

namespace vanti::test {

// The stored record of a chat without its messages; null when the chat has no row.
inline Record storedChatData(const QString &chatId)
{
    StorageService storage;
    const auto data = wait(storage.dbService().getChatRecordData(chatId));
    return data ? *data : Record();
}

// Empties the chats table and stores the one record.
inline void storeOnlyChat(Record record)
{
    StorageService storage;
    auto db = wait(storage.dbService().database());
    {
        const DiskGuard::Allowed preparing("a test's own preparation");
        db->exec("DELETE FROM chats");
    }
    wait(storage.saveChatRecord(record));
}

} // namespace vanti::test
