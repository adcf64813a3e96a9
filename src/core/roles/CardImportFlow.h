#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

class StorageService;

// The roads by which a character card becomes a new role in the editor (a PNG or JSON file, a
// link, a scanned link), without widgets: the page supplies the questions and the editor
// through hooks. Nothing is stored until the user saves in the editor; only a world book the
// user agrees to import becomes a knowledge book at once. Toasts go through the Notifier.
class CardImportFlow
{
public:
    struct Hooks
    {
        // Whether the role list has been loaded; the hand-over does nothing before.
        std::function<bool()> loaded;
        // The roles of the list, for the same-name question.
        std::function<QList<Record>()> roles;
        // "Role already exists": true to go on (the editor's save then replaces that role).
        std::function<QCoro::Task<bool>(QString name)> askOverwrite;
        // "Found world book": true to import it as a knowledge book.
        std::function<QCoro::Task<bool>()> askWorldBook;
        // "Import Success", awaited until closed.
        std::function<QCoro::Task<void>()> showWorldBookImported;
        // Opens the editor on the imported role fields. overwriteConfirmed: the user answered
        // "Overwrite" to the same-name question on this road.
        std::function<void(Record fields, bool overwriteConfirmed)> openEditor;
        // The storage the knowledge book goes to.
        std::function<StorageService &()> storage;
    };

    explicit CardImportFlow(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // The add menu's file import of a picked file: "png" or "json" by the lower-cased
    // extension, any other does nothing. Failures are shown as toasts.
    QCoro::Task<void> importFile(QString path);
    // Failures shown as "Process JSON file error: …".
    QCoro::Task<void> processJsonFile(QString path);
    // Failures shown as "Process PNG file error: …".
    QCoro::Task<void> processPngFile(QString path);
    // Downloads and imports a link. Throws every failure to the caller.
    QCoro::Task<void> processUrlResource(QString url);
    // The QR road: a scanned text is imported as a link; failures shown as toasts.
    QCoro::Task<void> processScanResult(QString text);

    // Maps the card, offers its world book, adds "imported_image" for a PNG and opens the
    // editor. Throws what the mapping throws.
    QCoro::Task<void> openWithImportedData(std::optional<QString> pngPath, Record card,
                                           bool overwriteConfirmed);
    // Offers the world book of a card's "data" and imports it; failures shown as toasts.
    QCoro::Task<void> handleCharacterBook(Record data);

private:
    // The same-name question: true to go on; confirmed set when the user chose "Overwrite".
    QCoro::Task<bool> passSameName(const Record &card, bool &confirmed);

    Hooks m_hooks;
};

} // namespace vanti
