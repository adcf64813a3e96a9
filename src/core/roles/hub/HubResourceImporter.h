#pragma once

#include "core/platform/Json.h"
#include "core/roles/hub/HubFetch.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vanti {
class StorageService;
}

namespace vanti::hub {

// What the character detail page takes from the hub: event books, knowledge books and prompt
// injections downloaded into the libraries, and the card file saved to the Downloads folder.
// Each kind runs one import at a time (a second start while it runs does nothing); entries are
// fetched strictly one after another. An import keeps running when the page closes (the page
// holds the importer through a shared pointer, as each running import does), so a batch is
// never left half stored because the user went back.
class HubResourceImporter : public QObject, public std::enable_shared_from_this<HubResourceImporter>
{
    Q_OBJECT
public:
    enum class Kind { EventBooks, KnowledgeBooks, PromptInjections };
    enum class Level { Info, Warning, Error };

    struct Options
    {
        int timeoutMs = 30'000;                          // per resource, in all
        qint64 maxResourceBytes = 16 * 1024 * 1024;      // resource files
        qint64 maxCardBytes = 32 * 1024 * 1024;          // the card file of a download
        QString downloadsDir;                            // empty: the user's Downloads folder
    };

    // Asked at most once per batch, before the first book of the batch that would replace one
    // of the user's (its name given): true replaces that book and any later one of the batch;
    // false keeps the user's books and skips those entries.
    using ConfirmReplace = std::function<QCoro::Task<bool>(QString name)>;
    // Where messages go (default: toasts).
    using Notify = std::function<void(Level, const QString &)>;

    static std::shared_ptr<HubResourceImporter> create();
    static std::shared_ptr<HubResourceImporter> create(Options options);
    ~HubResourceImporter() override;

    void setConfirmReplace(ConfirmReplace confirm) { m_confirm = std::move(confirm); }
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    bool isBusy(Kind kind) const { return m_busy.contains(int(kind)); }

    // Each imports the entries of `entries` (a list of resource entries with absolute paths)
    // whose "name" is one of `chosen`, in list order. Never throw: messages report the outcome.
    QCoro::Task<void> importEventBooks(Record entries, QStringList chosen);
    QCoro::Task<void> importKnowledgeBooks(Record entries, QStringList chosen);
    QCoro::Task<void> importPromptInjections(Record entries, QStringList chosen);

    // Saves the card file of a character map into the Downloads folder (never replacing a
    // file: " (1)" and so on before the extension) and reveals it. Answers the path written,
    // or nullopt after showing "Download failed: ...".
    QCoro::Task<std::optional<QString>> download(Record character);

    // The download's file name: the map's "name" ("character" without one), or the address's
    // last segment percent-decoded when it holds a "."; "/" and "\" become "_". Throws
    // VantiError for a name the path guard refuses ("", ".", "..", NUL).
    static QString downloadFileName(const QString &address, const QString &name);
    // The first free path for a name in a folder: name, "base (1).ext", "base (2).ext", ...
    static QString freePath(const QString &folder, const QString &name, int attempt);

Q_SIGNALS:
    void busyChanged(vanti::hub::HubResourceImporter::Kind kind, bool busy);

private:
    explicit HubResourceImporter(Options options);

    struct Batch; // one run of an import
    // Frame of the three imports: busy flag, start message, matched entries, failure message.
    QCoro::Task<void> run(Kind kind, Record entries, QStringList chosen);
    QCoro::Task<void> runBody(Batch &batch);
    // Fetches an entry's file: nullopt after the per-entry download error (a 2xx other than
    // 200). Throws VantiError on anything else that is not a 200.
    QCoro::Task<std::optional<HubBody>> fetchEntry(const Record &entry);
    // Whether a book may replace the user's one of that name (asks once per batch).
    QCoro::Task<bool> mayReplace(Batch &batch, const QString &name);
    void notify(Level level, const QString &text) const;
    void setBusy(Kind kind, bool busy);

    Options m_options;
    std::unique_ptr<StorageService> m_storage;
    QSet<int> m_busy;
    ConfirmReplace m_confirm;
    Notify m_notify;
};

} // namespace vanti::hub
