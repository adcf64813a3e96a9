/*
 * Turns bytes into a QR module matrix with libqrencode, paints the matrix as a square image,
 * encodes that as PNG and writes it to the Pictures folder. The steps are separate calls, each
 * taking the result of the one before, and no state is kept between them. Failures are thrown as
 * VantiError.
 */
#include "core/apiconfig/QrCodeImage.h"

#include "core/platform/AtomicFile.h"
#include "core/platform/VantiError.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QStandardPaths>
#include <cerrno>
#include <memory>
#include <qrencode.h>

namespace vanti {

QList<QList<bool>> QrCodeImage::modules(const QByteArray &data)
{
    // A successful call need not reset errno, so an ERANGE left by earlier code could be mistaken
    // for data that is too long.
    errno = 0;
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        if (errno == ERANGE)
            throw VantiError(QStringLiteral("The data is too long for a QR code (%1 bytes)").arg(data.size()));
        throw VantiError(QStringLiteral("The QR code could not be made"));
    }
    QList<QList<bool>> rows;
    rows.reserve(code->width);
    for (int y = 0; y < code->width; ++y) {
        QList<bool> row;
        row.reserve(code->width);
        // libqrencode keeps dark or light in the lowest bit of each byte; the other bits describe
        // the module's role and must be masked off.
        for (int x = 0; x < code->width; ++x)
            row << ((code->data[y * code->width + x] & 1) != 0);
        rows << row;
    }
    return rows;
}

QImage QrCodeImage::render(const QByteArray &data, int sizePx)
{
    const QList<QList<bool>> matrix = modules(data);
    const auto count = static_cast<int>(matrix.size());
    QImage image(sizePx, sizePx, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Integer edges computed per module so that the modules tile the square without gaps.
    auto edge = [&](int i) { return static_cast<int>(static_cast<qint64>(i) * sizePx / count); };
    for (int y = 0; y < count; ++y) {
        for (int x = 0; x < count; ++x) {
            // The lower right corner of a QRect is inclusive, hence the -1. With 21 modules on 512
            // pixels the edges fall at 0, 24, 48 and 73, so modules are 24 or 25 pixels wide.
            if (matrix[y][x])
                painter.drawRect(QRect(QPoint(edge(x), edge(y)), QPoint(edge(x + 1) - 1, edge(y + 1) - 1)));
        }
    }
    painter.end();
    return image;
}

QByteArray QrCodeImage::toPng(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless: quality affects file size and encoding time, never the modules.
    if (!image.save(&buffer, "PNG", quality))
        throw VantiError(QStringLiteral("The image could not be encoded"));
    return bytes;
}

QString QrCodeImage::picturesDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QString QrCodeImage::saveToPictures(const QByteArray &png, const QString &name)
{
    const QString folder = picturesDirectory();
    if (folder.isEmpty())
        throw VantiError(QStringLiteral("No pictures folder"));
    // Only the last path component of the name is used, so "a/b" is saved as "b.png" inside the
    // folder.
    const QString path = QDir(folder).filePath(QFileInfo(name).fileName() + QStringLiteral(".png"));
    QString error;
    if (!AtomicFile::write(path, png, AtomicFile::ownerOnly(), &error))
        throw VantiError(error.isEmpty() ? path : error);
    return path;
}

} // namespace vanti
