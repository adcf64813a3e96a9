#pragma once

#include "core/livepages/LivePageManager.h"
#include "core/platform/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace vanti {

// Reads a LivePage export file into a record: the checks and the values the file is read
// for, the question before a record of the same slug is overwritten, and the store. The page
// only picks the file, asks and shows the answer's text.
class LivePageImport
{
public:
    struct Outcome
    {
        enum Kind
        {
            Imported,  // stored (a new record, or the overwritten one)
            Cancelled, // the overwrite was declined, or the asking page closed
            Refused,   // the file or its values were refused; `text` says why (a warning)
            Failed,    // the file could not be read or stored; `text` says why (an error)
        };
        Kind kind = Cancelled;
        QString text;
    };

    // The values of an export file's object, or the text of why they are refused: "文件格式错误"
    // for anything but an object, the missing-fields text, the slug rule, or "导入失败: "
    // followed by what is wrong with a value. `refusedAsWarning` tells the slug rule (a warning,
    // as the editor shows it) from the others (errors).
    struct Parsed
    {
        std::optional<LivePageManager::NewPage> page;
        QString error;
        bool refusedAsWarning = false;
    };
    static Parsed parse(const QByteArray &bytes);

    // The largest export file read; a larger one is refused before it is read.
    static constexpr qint64 maxImportBytes = 4 * 1024 * 1024;

    // Asked with the slug when a record holds it already; answers whether to overwrite.
    using AskOverwrite = std::function<QCoro::Task<bool>(QString slug)>;

    // Reads and parses the file (on a worker; at most maxImportBytes), checks it, asks before
    // overwriting and stores the record.
    // Stops without storing when `owner` was given and is gone once a wait is over (the page
    // closed). An overwritten record keeps its id; its creation and update times become now.
    static QCoro::Task<Outcome> importFile(QString path, AskOverwrite askOverwrite,
                                           QPointer<QObject> owner = {});
};

} // namespace vanti
