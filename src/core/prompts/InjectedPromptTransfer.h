#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace vanti {

class StorageService;

// Export and import of injected prompts: the file {"prompts": [...]} that the library writes
// and reads, and the conversion of another chat front end's preset file. Each step answers
// what the page shows; the page runs the dialogs in between (the preset question, the import
// dialog with its mode and group) and reloads the library after a store.
class InjectedPromptTransfer
{
public:
    enum class Mode {
        Merge,  // "merge": the library, then the imported prompts whose id it does not hold
        AddNew, // "add_new": the library, then every imported prompt under a new UUID
        Replace // "replace": the imported prompts alone
    };
    static QString modeValue(Mode mode);

    enum class MessageKind { None, Info, Warning, Error };

    // ---- Export ----

    // {"prompts": [...]} without whitespace.
    static QByteArray exportText(const QList<Record> &prompts);
    // "Injected_Prompt_<ms>.json" / "注入提示词_<ms>.json", blanks replaced by "_".
    static QString exportFileName(qint64 msSinceEpoch);
    // Writes the file atomically into the temporary folder, named by the current time, and
    // answers its path; throws VantiError with the reason when it cannot be written. It waits
    // for the disk: the page calls it on a worker.
    static QString writeExportFile(const QList<Record> &prompts);

    // ---- Import: reading the file ----

    struct Reading
    {
        // A warning or the "Import failed: " error to show (the import then ends), or None.
        MessageKind kind = MessageKind::None;
        QString message;
        // The file is a preset of the other front end: the page asks before converting its
        // items with extractPreset.
        bool isPreset = false;
        QList<Record> presetItems;
        // The prompts to import: checked in file order, completed with defaults, field types
        // repaired, legacy values replaced and repeated ids made unique.
        QList<Record> prompts;
        bool ok() const { return kind == MessageKind::None; }
    };
    // A prompts file is text the user wrote: larger than this, it is no prompts file.
    static constexpr qint64 maxImportBytes = 4 * 1024 * 1024;
    // Reads and checks a chosen file (an unreadable or too large file is an error). It waits
    // for the disk: the page calls it on a worker.
    static Reading readFile(const QString &path);
    // Checks the text of an injected prompts file or a preset.
    static Reading readText(const QByteArray &utf8);

    // Whether an item of the "prompts" array has the key "identifier".
    static bool _detectSillyTavernFormat(const QList<Record> &items);
    // The prompts made from a preset's items, as the other front end's fields map onto ours;
    // the ids are the current millisecond stamp plus each item's index. Throws VantiError for an
    // "injection_depth" that is not a number.
    static QList<Record> _convertSillyTavernPrompts(const QList<Record> &items);
    // The conversion as a Reading (its error as the "Import failed: " message).
    static Reading extractPreset(const QList<Record> &items);

    // ---- Import: the chosen mode ----

    struct Outcome
    {
        // The whole list to store, or nothing when nothing is stored.
        std::optional<QList<Record>> store;
        MessageKind kind = MessageKind::None;
        QString message;
    };
    // The list the mode makes of the library and the prompts to import; a trimmed group that
    // is not empty becomes the group of every imported prompt.
    static Outcome plan(const QList<Record> &library, QList<Record> imported, Mode mode,
                        const QString &group);
    // plan() on the stored library as it is now (legacy values replaced), and its list stored;
    // completes when the list is on disk, or with the error when it could not be written.
    static QCoro::Task<Outcome> importPrompts(StorageService &storage, QList<Record> imported,
                                              Mode mode, QString group);

    // "Import failed: " / "导入失败: " followed by the reason.
    static QString importFailedText(const QString &reason);
};

} // namespace vanti
