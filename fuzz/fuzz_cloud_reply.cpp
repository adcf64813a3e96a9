// Reply bodies of the cloud sync service: the chat list and the message downloads, with their
// encrypted records opened by a cipher of a fixed key (the seeds are encrypted under it).
#include "core/backup/CloudCipher.h"
#include "core/backup/CloudSyncService.h"
#include "core/platform/VantiError.h"
#include "fuzz/FuzzSupport.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

namespace {

// The key of the seeds: 32 bytes 0x00 .. 0x1f.
const CloudCipher &cipher()
{
    static const CloudCipher fixed([] {
        QByteArray key(CloudCipher::kKeyBytes, '\0');
        for (int i = 0; i < key.size(); ++i)
            key[i] = char(i);
        return key;
    }());
    return fixed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<Record> body = json::tryParse(fuzz::bytes(data, size));
    if (!body || !body->is_object())
        return 0; // the service reads only JSON objects
    const CloudSyncService::Decrypt decrypt = [](const QString &text, const QString &nonce,
                                                 const QString &alg) {
        return cipher().decrypt(text, nonce, alg);
    };
    // A body whose "chats" or "messages" is no list is refused with a message (the callers
    // catch it and answer an empty list); each reader is tried on its own.
    try {
        for (const Record &chat : CloudSyncService::chatsOfReply(*body, decrypt)) {
            const Record &record = chat["record"];
            fuzz::require(record.is_null() || record.is_object(),
                          "a chat record that is no object");
        }
    } catch (const VantiError &) {
    }
    try {
        for (const Record &message : CloudSyncService::messagesOfReply(*body, decrypt, "fuzz")) {
            const Record &deleted = message["is_deleted"];
            fuzz::require(deleted == Record(0) || deleted == Record(1),
                          "is_deleted neither 0 nor 1");
            fuzz::require(message["timestamp"].is_string(), "a timestamp that is no text");
        }
    } catch (const VantiError &) {
    }
    return 0;
}
