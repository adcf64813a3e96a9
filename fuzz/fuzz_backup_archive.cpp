// A backup archive picked to restore: its preview, its extraction and the restore of its files
// (every category chosen) into folders of the harness's own, after which every JSON file it put
// in place reads as the app reads it. Every archive is given the password of the encrypted
// seeds (make_seeds.py), so that their AES entries are read through; plain entries ignore it.
#include "core/backup/BackupPreview.h"
#include "core/backup/BackupRestore.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/VantiError.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/PathUtils.h"
#include "fuzz/FuzzSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace vanti;

namespace {

QTemporaryDir *g_root = nullptr;
const QString kPassword = QStringLiteral("fuzz");

QString under(const char *name)
{
    return g_root->filePath(QLatin1String(name));
}

// Whether nothing below the root is a link: a restore writes regular files and folders only.
bool noLinksWritten()
{
    QDirIterator it(g_root->path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (it.nextFileInfo().isSymLink())
            return false;
    }
    return true;
}

// Whether every JSON file the restore put in place reads as the app reads it: a file the app
// could not open is left out, never restored.
bool contentFilesReadable(const QString &documents)
{
    QDirIterator it(documents, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString folder =
            QDir(documents).relativeFilePath(path).section(QLatin1Char('/'), 0, 0);
        QString error;
        if (!content_files::readJson(path, &error, content_files::maxValuesIn(folder)))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The restore writes where the app keeps its data: here, never the user's folders.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vanti-fuzz-backup-XXXXXX"));
    g_root = &root;
    qputenv("XDG_DATA_HOME", under("data").toUtf8());
    qputenv("XDG_CACHE_HOME", under("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", under("config").toUtf8());
    fuzz::startApplication(false);
    PathUtils::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString archive = under("input.zip");
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        BackupPreview::build(archive, kPassword, under("preview"), false);
    } catch (const std::exception &) {
        // Refused with a message.
    }
    BackupRestore::Plan plan;
    plan.archive = archive;
    plan.password = kPassword;
    plan.documents = under("data/vanti");
    plan.extraction = under("restore");
    plan.databasePath = plan.documents + QStringLiteral("/vanti_chat.db");
    plan.options = RestoreSelection::defaultOptions();
    for (const QString &key : RestoreSelection::optionKeys())
        plan.options[key.toStdString()] = true;
    try {
        const BackupRestore::Extracted extracted = BackupRestore::extract(plan);
        BackupRestore::restoreFiles(plan, extracted.index);
    } catch (const std::exception &) {
        // Refused with a message; what was restored before stays.
    }
    fuzz::require(noLinksWritten(), "a link was written");
    fuzz::require(contentFilesReadable(plan.documents), "a file the app cannot read was restored");
    BackupRestore::removeExtraction(plan);
    QDir(plan.documents).removeRecursively();
    QDir(under("preview")).removeRecursively();
    return 0;
}
