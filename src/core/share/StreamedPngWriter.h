#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QString>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

class QSaveFile;

namespace vanti {

// Writes a PNG picture of a known size strip by strip, so that a picture far too large to hold
// in memory can still be written: the signature and IHDR first, then the rows (8-bit RGB) as
// one zlib stream spread over IDAT chunks, then IEND.
//
// Each strip is filtered and compressed on a worker thread as a part of its own of that one
// stream: raw deflate ending on a byte boundary (a sync flush; the last strip ends the stream),
// its Adler-32 combined into the stream's in order. Parts can therefore be compressed side by
// side, and at most a few strips are held at once whatever the height. The file appears under
// its name only when finish() completes; a writer dropped before that leaves nothing behind.
class StreamedPngWriter
{
public:
    // One strip compressed on its own.
    struct Part
    {
        QByteArray deflated;  // raw deflate data, ending on a byte boundary
        quint32 adler = 1;    // Adler-32 of the filtered rows
        qint64 rawLength = 0; // bytes of filtered rows (a filter byte and 3 bytes a pixel)
    };

    StreamedPngWriter(const QString &path, int width, int height);
    ~StreamedPngWriter();
    StreamedPngWriter(const StreamedPngWriter &) = delete;
    StreamedPngWriter &operator=(const StreamedPngWriter &) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int rowsQueued() const { return m_rowsQueued; }
    // Most strips compressed or waiting at once.
    int maxPending() const { return m_maxPending; }

    // Creates the file and writes the signature and IHDR. Throws VantiError when the size is
    // not a PNG size or the file cannot be written.
    void open();
    // The next rows of the picture, as wide as it; any format (alpha is dropped). Waits only
    // when maxPending() strips are in progress already. Throws VantiError for a strip of
    // another width or one that runs past the height, or a write that fails.
    QCoro::Task<void> appendStrip(QImage strip);
    // Waits for the strips in progress, ends the stream, writes IEND and puts the file in
    // place (on a worker: that waits for the disk). Throws VantiError when the rows do not fill
    // the height or a write fails.
    QCoro::Task<void> finish();

    // Filters (Sub or Up, the better for each row) and compresses one strip.
    // `previousRow` is the RGB row above the strip (empty for the first); the last strip ends
    // the stream.
    static Part compressPart(const QImage &strip, const QByteArray &previousRow, bool last,
                             int level);
    // The RGB bytes of one row of a strip.
    static QByteArray rgbRow(const QImage &strip, int y);

private:
    using Outcome = std::pair<Part, std::exception_ptr>;
    void checkOpen() const;
    void startPart(const QImage &strip);
    QCoro::Task<void> writeOldest();
    void writeBytes(const QByteArray &bytes);
    void flushIdat(bool all);

    QString m_path;
    int m_width;
    int m_height;
    int m_level;
    int m_maxPending;
    int m_rowsQueued = 0;
    std::unique_ptr<QSaveFile> m_file;
    std::deque<QFuture<Outcome>> m_pending;
    QByteArray m_lastRow;
    QByteArray m_idat;
    quint32 m_adler = 1;
};

} // namespace vanti
