#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vanti {

class StorageService;

// A card's world book ("character_book") turned into a knowledge book text file: one block
// per enabled entry, separated by the line at which the knowledge book chunker splits.
class WorldBook
{
public:
    // The "character_book" of a card's "data"; nullopt when it is absent or null. Throws
    // VantiError when it is not an object.
    static std::optional<Record> bookOf(const Record &data);
    // The book's "entries". Throws VantiError when they are not a list.
    static const Record &entries(const Record &book);
    // The book's "name", or "Unnamed world book" / "未命名世界书".
    static QString bookName(const Record &book);
    // The card's "data" "name" ("" when absent).
    static QString characterName(const Record &data);

    // For every enabled entry, in order: "About " (Chinese: "关于 ") + its keys joined with
    // "|" + "\n" + its content with "{{char}}" replaced by the character name + "\n\n" +
    // "===[Vanti]===" + "\n\n". Only the boolean true enables an entry. Throws VantiError when
    // the entries are not a list, or an enabled entry's keys are not a list or its content is
    // not text.
    static QString knowledgeText(const Record &book, const QString &characterName);

    // "<character>-<book>-<ms>.txt" with "/", "\" (and NUL) replaced by "_". The two names are
    // shortened, at whole characters, when the name would pass 255 bytes of UTF-8 (the longest
    // file name the file system takes).
    static QString fileName(const QString &characterName, const QString &bookName, qint64 ms);

    // Writes the text as UTF-8 under fileName into a fresh folder inside the app's temporary
    // folder, adds it as a knowledge book without a group, and removes the file and the
    // folder again, the files on a worker. Throws VantiError on failure.
    static QCoro::Task<void> importText(StorageService &storage, QString fileName, QString text);

    // The whole import from a card's "data": the knowledge book's file name, or nullopt when
    // there is no book or its entry list is empty. Throws VantiError on failure.
    static QCoro::Task<std::optional<QString>> importBook(StorageService &storage, Record data);

    static QString separator() { return QStringLiteral("===[Vanti]==="); }
    static constexpr qsizetype kMaxFileNameBytes = 255;
};

} // namespace vanti
