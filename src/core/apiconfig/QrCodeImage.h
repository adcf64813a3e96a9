#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace vanti {

// QR symbols for texts that users carry to another device: one byte-mode segment at error
// correction level M in the smallest version that holds it, drawn black on white with the
// modules filling the whole square (no quiet zone).
class QrCodeImage
{
public:
    // Throws VantiError when the data does not fit a version 40 symbol (over 2331 bytes).
    static QImage render(const QByteArray &data, int sizePx = 512);
    // The module matrix (true = dark), row by row; same failure as render.
    static QList<QList<bool>> modules(const QByteArray &data);
    static QByteArray toPng(const QImage &image, int quality = 80);

    // On the desktop there is no photo gallery: the image goes to the Pictures folder as
    // "<name>.png", owner-only because it can hold a key. Answers the path; throws VantiError.
    static QString saveToPictures(const QByteArray &png, const QString &name);
    static QString picturesDirectory();
};

} // namespace vanti
