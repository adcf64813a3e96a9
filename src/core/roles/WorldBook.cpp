/*
 * Turns a card's "character_book" into one text and hands it to the storage service as a knowledge
 * base file. importBook takes the path from start to end: it extracts and checks the book, builds
 * a bounded file name and the text, then passes both to importText. That step writes a temporary
 * file on a worker, awaits the storage service and removes the file again. The parsing and naming
 * functions keep no state, and content errors surface as VantiError before anything is written to
 * disk.
 */
#include "core/roles/WorldBook.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <exception>
#include <memory>

namespace vanti {

namespace {

// Adds up the UTF-8 length per UTF-16 unit without encoding the text: "a" counts 1, "é" 2, "世" 3,
// and a surrogate pair 4 for its two units. A surrogate without its partner counts 3.
qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                 QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

// The longest start of text, cut between characters, whose UTF-8 fits in maxBytes.
QString cutToUtf8(const QString &text, qsizetype maxBytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        // Both halves of a surrogate pair are measured and taken together, so the cut cannot fall
        // between them.
        const qsizetype bytes = utf8Size(QStringView(text).sliced(i, width));
        // With maxBytes 7, "世界书" (9 bytes) stops at used = 6, because the third character would
        // make 9; the result is "世界". A limit of zero or less gives an empty string.
        if (used + bytes > maxBytes)
            break;
        used += bytes;
        i += width;
    }
    return text.left(i);
}

// A separator left in the name would make importText's folder path point into a subfolder that
// does not exist, so the name has to stay one path component.
QString oneFileName(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    return name;
}

} // namespace

std::optional<Record> WorldBook::bookOf(const Record &data)
{
    const Record book = json::valueOrNull(data, "character_book");
    if (book.is_null())
        return std::nullopt;
    if (!book.is_object())
        throw VantiError(T::pick("世界书格式无效", "The world book is not an object"));
    return book;
}

// The result refers into the book passed in, so that record must outlive every use of it; a
// temporary must not be passed.
const Record &WorldBook::entries(const Record &book)
{
    const auto it = book.find("entries");
    if (it == book.end() || !it->is_array())
        throw VantiError(T::pick("世界书的条目不是列表", "The world book's entries are not a list"));
    return *it;
}

QString WorldBook::bookName(const Record &book)
{
    const Record name = json::valueOrNull(book, "name");
    // Only an absent or null name gets the placeholder; an empty string is not null and goes
    // through as it is.
    if (name.is_null())
        return T::pick("未命名世界书", "Unnamed world book");
    return json::toText(name);
}

QString WorldBook::characterName(const Record &data)
{
    return json::toText(json::valueOrNull(data, "name"));
}

QString WorldBook::knowledgeText(const Record &book, const QString &characterName)
{
    const QString about = T::pick("关于 ", "About ");
    const QString block = QStringLiteral("\n\n") + separator() + QStringLiteral("\n\n");
    QString out;
    int index = 0;
    for (const Record &entry : entries(book)) {
        // Counted before disabled entries are skipped, so the number in the error is the entry's
        // place in the whole list.
        ++index;
        const Record enabled = json::valueOrNull(entry, "enabled");
        // The type is tested first because get<bool>() throws on a value of another type. The
        // number 1 or the text "true" therefore skips the entry, and a malformed entry that is not
        // enabled does not fail the book.
        if (!enabled.is_boolean() || !enabled.get<bool>())
            continue;
        const Record keys = json::valueOrNull(entry, "keys");
        const Record content = json::valueOrNull(entry, "content");
        if (!keys.is_array() || !content.is_string())
            throw VantiError(T::pick("世界书第 %1 个条目的关键词不是列表或内容不是文本",
                                     "World book entry %1: its keys are not a list or its content is not text")
                                 .arg(index));
        QStringList keyTexts;
        for (const Record &key : keys)
            keyTexts << json::toText(key);
        // Keys "dragon" and "fire" with the content "{{char}} hides" and the name Mia give "About
        // dragon|fire", a line break, "Mia hides" and the separator block. The placeholder is
        // replaced in the content only, not in the keys, and the last block ends with the
        // separator too.
        out += about + keyTexts.join(QLatin1Char('|')) + QLatin1Char('\n') +
               toQ(content.get_ref<const std::string &>())
                   .replace(QStringLiteral("{{char}}"), characterName) +
               block;
    }
    return out;
}

QString WorldBook::fileName(const QString &characterName, const QString &bookName, qint64 ms)
{
    QString character = oneFileName(characterName);
    QString book = oneFileName(bookName);
    const QString tail = QLatin1Char('-') + QString::number(ms) + QStringLiteral(".txt");
    // With a 13-digit ms the tail takes 18 bytes, which leaves 255 - 18 - 1 = 236 for the two
    // names. The limit counts bytes, not characters, hence utf8Size throughout.
    const qsizetype room = kMaxFileNameBytes - utf8Size(tail) - 1; // 1: the "-" between
    const qsizetype characterBytes = utf8Size(character);
    const qsizetype bookBytes = utf8Size(book);
    if (characterBytes + bookBytes > room) {
        // Each name keeps half of the room; what one of them does not need goes to the other.
        const qsizetype half = room / 2;
        // With room 236, half is 118: a character name of 30 bytes stays whole and the book name
        // may use 206.
        if (characterBytes <= half) {
            book = cutToUtf8(book, room - characterBytes);
        } else if (bookBytes <= half) {
            character = cutToUtf8(character, room - bookBytes);
        } else {
            character = cutToUtf8(character, half);
            // The shortened name is measured again because a cut at whole characters may fall
            // short of half: with 3-byte characters 118 allows only 117 bytes, so the book gets
            // 119.
            book = cutToUtf8(book, room - utf8Size(character));
        }
    }
    return character + QLatin1Char('-') + book + tail;
}

namespace {

// A fresh folder inside the app's temporary folder holding the text as UTF-8 under fileName.
std::shared_ptr<QTemporaryDir> writeTemporary(const QString &fileName, const QString &text)
{
    // Shared ownership lets the folder pass from the worker to the coroutine and into the removing
    // task. If writing throws, the last reference goes and QTemporaryDir deletes the folder by
    // itself.
    auto folder =
        std::make_shared<QTemporaryDir>(AppPaths::temporaryDir() + QStringLiteral("/worldbook-XXXXXX"));
    if (!folder->isValid())
        throw VantiError(T::pick("创建临时文件夹失败: ", "Creating a temporary folder failed: ") +
                         folder->errorString());
    QFile file(folder->filePath(fileName));
    const QByteArray bytes = text.toUtf8();
    // QFile buffers its writes, so without the flush a full disk could go unnoticed here and a
    // truncated file would be imported.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw VantiError(T::pick("写入临时文件失败: ", "Writing the temporary file failed: ") +
                         file.errorString());
    return folder;
}

} // namespace

// The name and text are taken by value because the coroutine outlives the caller's arguments once
// it suspends. The storage is held by reference and must live until the task ends.
QCoro::Task<void> WorldBook::importText(StorageService &storage, QString fileName, QString text)
{
    auto writing = worker::run([fileName, text] { return writeTemporary(fileName, text); });
    std::shared_ptr<QTemporaryDir> folder = co_await writing;
    // co_await is not allowed inside a catch handler, so the exception is kept here, the folder is
    // removed on a worker, and the exception is then rethrown with its type unchanged.
    std::exception_ptr failure;
    try {
        auto adding = storage.addKnowledgeBook(folder->filePath(fileName));
        co_await adding;
    } catch (...) {
        failure = std::current_exception();
    }
    // The file and its folder go, also when the import threw.
    auto removing = worker::run([folder] {
        // A failed removal is only logged, so it neither turns a successful import into an error
        // nor hides the import's own exception.
        if (!folder->remove())
            qCWarning(lcRoles) << "could not remove the temporary world book folder"
                               << folder->path();
    });
    co_await removing;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QString>> WorldBook::importBook(StorageService &storage, Record data)
{
    const auto book = bookOf(data);
    // An empty list ends here, before any file is written; entries that are not a list throw
    // instead.
    if (!book || entries(*book).empty())
        co_return std::nullopt;
    const QString character = characterName(data);
    // The time in the name sets apart imports of the same book made at different milliseconds.
    const QString name = fileName(character, bookName(*book), Clock::nowMs());
    auto importing = importText(storage, name, knowledgeText(*book, character));
    co_await importing;
    co_return name;
}

} // namespace vanti
