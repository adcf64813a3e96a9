/*
 * Keeps one JSON object per chat and slug on disk and reads it back. Both coroutines get the path
 * from tempFilePath first, then hand the blocking file work to a worker through a lambda that owns
 * what it needs. The worker reports a failure as text in its result, a std::exception becomes the
 * same kind of text after the co_await, and one check then logs either.
 */
#include "core/livepages/LivePageTempData.h"

#include "core/platform/AtomicFile.h"
#include "core/platform/Log.h"
#include "core/platform/Worker.h"
#include "core/storage/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vanti {

QString LivePageTempData::tempFilePath(const QString &chatId, const QString &slug)
{
    if (!PathUtils::isInitialised() || !PathUtils::isSafeName(chatId) ||
        !PathUtils::isSafeName(slug))
        return {};
    const QString name = chatId + QLatin1Char('_') + slug + QStringLiteral(".json");
    // Two accepted parts do not settle the whole, so the joined name, "c1_page.json" for "c1" and
    // "page", has to pass too.
    if (!PathUtils::isSafeName(name))
        return {};
    const QString folder =
        QDir(PathUtils::documentsPath()).filePath(QStringLiteral("livepage_temp"));
    const QString path = folder + QLatin1Char('/') + name;
    return PathUtils::isInside(folder, path) ? path : QString();
}

QCoro::Task<void> LivePageTempData::saveToTempFile(QString chatId, QString slug, Record data)
{
    const QString path = tempFilePath(chatId, slug);
    if (path.isEmpty()) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[LivePage] 保存临时数据失败: ") +
                   QStringLiteral("refused file name for chat \"%1\" and slug \"%2\"")
                       .arg(chatId, slug);
        co_return;
    }
    // The path is copied because the log line at the end still needs it; the data is moved, as
    // nothing here reads it again.
    auto writing = worker::run([path, data = std::move(data)]() -> QString {
        QString error;
        // An empty text means success to the code below, so a failed write that gives no reason
        // still has to return some text.
        if (!AtomicFile::write(path, json::dumpUtf8(data), std::nullopt, &error))
            return error.isEmpty() ? QStringLiteral("write failed") : error;
        return {};
    });
    QString error;
    try {
        error = co_await std::move(writing);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        qCWarning(lcStorage).noquote() << QStringLiteral("[LivePage] 保存临时数据失败: ") + error;
        co_return;
    }
    qCDebug(lcStorage).noquote()
        << QStringLiteral("[LivePage] 临时数据已保存: ") + QFileInfo(path).fileName();
}

namespace {
// What reading a temporary data file gave.
struct TempFileRead
{
    std::optional<Record> value;
    QString error; // a read or parse failure
};
} // namespace

QCoro::Task<std::optional<Record>> LivePageTempData::loadFromTempFile(QString chatId, QString slug)
{
    const QString path = tempFilePath(chatId, slug);
    if (path.isEmpty())
        co_return std::nullopt;
    auto reading = worker::run([path]() {
        TempFileRead out;
        QFile file(path);
        // An absent file leaves both members empty, which ends in "no value" without a warning.
        if (!file.exists())
            return out;
        if (!file.open(QIODevice::ReadOnly)) {
            out.error = file.errorString();
            return out;
        }
        out.value = json::tryParse(file.readAll());
        if (!out.value)
            out.error = QStringLiteral("damaged JSON in ") + QFileInfo(path).fileName();
        return out;
    });
    TempFileRead outcome;
    try {
        outcome = co_await std::move(reading);
    } catch (const std::exception &e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    if (!outcome.error.isEmpty()) {
        qCWarning(lcStorage).noquote() << QStringLiteral("[LivePage] 读取临时数据失败: ") + outcome.error;
        co_return std::nullopt;
    }
    // Valid JSON of another kind, such as an array, sets no error and so is dropped here without a
    // warning.
    if (!outcome.value || !outcome.value->is_object())
        co_return std::nullopt;
    qCDebug(lcStorage).noquote()
        << QStringLiteral("[LivePage] 临时数据已读取: ") + QFileInfo(path).fileName();
    co_return outcome.value;
}

} // namespace vanti
