/*
 * Shares text and files through what the desktop offers: the clipboard, save dialogs and xdg-open.
 * Decoding an image and copying a file run on Qt Concurrent's worker threads, and the coroutine
 * awaits them before it touches the clipboard or opens the next dialog. A mail composer that
 * cannot be started is only logged, since the text is on the clipboard by then; a missing file or
 * a failed copy ends the share with a VantiError.
 */
#include "ui/common/DesktopShareFacility.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "ui/common/FilePicker.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti::ui {

namespace {
bool isImage(const ShareFacility::File &file)
{
    if (file.mimeType.startsWith(QLatin1String("image/")))
        return true;
    // The file itself is looked at only when no MIME type was given; a given type that is not an
    // image type settles the matter.
    return file.mimeType.isEmpty() && !QImageReader::imageFormat(file.path).isEmpty();
}

QString folderFor(bool image)
{
    const QString folder = QStandardPaths::writableLocation(
        image ? QStandardPaths::PicturesLocation : QStandardPaths::DocumentsLocation);
    // The standard location can name a folder that does not exist, so the home folder stands in
    // for it.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QImage readImage(const QString &path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the picture, so that a photo taken sideways is pasted
    // upright.
    reader.setAutoTransform(true);
    return reader.read();
}

// Copies a file through a temporary file beside the target, so that a failed copy never
// leaves half a file under the chosen name. Answers an error text, empty on success.
QString copyFile(const QString &source, const QString &target)
{
    // Saving a file onto itself counts as done. A target that does not exist yet has an empty
    // canonical path, which never equals that of an existing source.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath())
        return {};
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    QByteArray block;
    // Reads blocks of 1 MiB, so memory use does not grow with the file: 2.5 MiB take three blocks.
    while (!(block = in.read(1 << 20)).isEmpty()) {
        if (out.write(block) != block.size())
            return out.errorString();
    }
    // An empty block ends the loop at the end of the file and on a read error alike; without this
    // check a cut-off copy would be committed.
    if (in.error() != QFileDevice::NoError)
        return in.errorString();
    // Only the commit puts the data under the target name; the returns before it drop the
    // temporary file.
    if (!out.commit())
        return out.errorString();
    return {};
}

// (Coroutine bodies cannot hold QStringLiteral: the texts live in these helpers.)
void logLaunchFailure(const char *why)
{
    qCWarning(lcUi).noquote() << QStringLiteral("mail composer not opened: ") +
                                     QString::fromUtf8(why);
}

QString findOpener()
{
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}
} // namespace

QString DesktopShareFacility::mailtoUrl(const QString &text, const std::optional<QString> &subject)
{
    // The text "a b" with the subject "Hi" gives "mailto:?subject=Hi&body=a%20b". An "&" inside
    // either part becomes "%26" and so cannot start a new field.
    QString url = QStringLiteral("mailto:?");
    if (subject && !subject->isEmpty())
        url += QStringLiteral("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(*subject)) +
               QLatin1Char('&');
    url += QStringLiteral("body=") + QString::fromLatin1(QUrl::toPercentEncoding(text));
    return url;
}

QCoro::Task<ShareFacility::Status> DesktopShareFacility::shareText(QString text,
                                                                   std::optional<QString> subject)
{
    // The clipboard always gets the text, whatever becomes of the mail.
    QGuiApplication::clipboard()->setText(text);
    const QString url = mailtoUrl(text, subject);
    // The encoded link is plain ASCII, so its length in characters is its length in bytes. A
    // Chinese character takes nine of them (three UTF-8 bytes, each as %XX), so about 3,640 such
    // characters reach the limit.
    if (url.size() > kMaxMailtoBytes) {
        qCInfo(lcUi) << "text too long for a mail link; shared through the clipboard only";
        co_return Status::completed;
    }
    const QString opener = findOpener();
    if (opener.isEmpty()) {
        logLaunchFailure("xdg-open is not installed");
        co_return Status::completed;
    }
    // One argument, no shell: the link begins with "mailto:", so it can never read as an
    // option either.
    if (!QProcess::startDetached(opener, QStringList{url}))
        logLaunchFailure("xdg-open could not be started");
    co_return Status::completed;
}

QCoro::Task<ShareFacility::Status>
DesktopShareFacility::shareFiles(QList<File> files, std::optional<QString> subject,
                                 std::optional<QString> text)
{
    Q_UNUSED(subject);
    Q_UNUSED(text);
    // Every path is checked before the first dialog, so that a file already missing fails the
    // share before any copy is made.
    for (const File &file : files) {
        if (!QFileInfo(file.path).isFile())
            throw VantiError(T::pick("文件不存在: ", "File not found: ") + file.path);
    }
    // Takes the first image that can be decoded; one that cannot is passed over for the next.
    for (const File &file : files) {
        if (!isImage(file))
            continue;
        const QString path = file.path;
        QFuture<QImage> reading = QtConcurrent::run([path] { return readImage(path); });
        const QImage image = co_await reading;
        if (!image.isNull()) {
            QGuiApplication::clipboard()->setImage(image);
            break;
        }
    }
    for (const File &file : files) {
        const QFileInfo info(file.path);
        FilePicker::Request request;
        request.title = T::pick("保存文件", "Save File");
        request.directory = folderFor(isImage(file));
        request.suggestedName = info.fileName();
        QCoro::Task<QString> choosing =
            FilePicker::saveFile(QApplication::activeWindow(), std::move(request));
        const QString target = co_await choosing;
        // A cancel ends the whole share: with three files and a cancel at the second, the first
        // copy stays and the third is not offered.
        if (target.isEmpty())
            co_return Status::dismissed;
        const QString source = file.path;
        QFuture<QString> copying =
            QtConcurrent::run([source, target] { return copyFile(source, target); });
        const QString error = co_await copying;
        if (!error.isEmpty())
            throw VantiError(T::pick("保存文件失败: ", "Save file failed: ") + error);
    }
    co_return Status::completed;
}

} // namespace vanti::ui
