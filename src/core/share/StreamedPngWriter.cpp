#include "core/share/StreamedPngWriter.h"

#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/roles/PngChunks.h"

#include <QCoroFuture>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <zlib.h>

namespace vanti {

namespace {

// Compressed bytes gathered before they go out as one IDAT chunk.
constexpr qsizetype kIdatBytes = 1 << 20;
// Speed matters more than the last per cent of size: a long screenshot is hundreds of
// megabytes of pixels. Run-length matching (Z_RLE) compresses these pictures (flat bubbles,
// filtered rows) within a few per cent of level 1 at about twice its speed.
constexpr int kLevel = 1;

[[noreturn]] void fail(const QString &why)
{
    throw VantiError(why);
}

QString writeFailure(const QSaveFile &file)
{
    return T::pick("写入图片失败: ", "Failed to write the picture: ") + file.errorString();
}

// Moves what deflate produces into out until it wants more input (or, for a flush, until the
// flush is complete).
void pump(z_stream &z, QByteArray &out, int flush)
{
    for (;;) {
        if (out.capacity() - out.size() < 4096)
            out.reserve(std::max<qsizetype>(out.capacity() * 2, 1 << 16));
        const qsizetype before = out.size();
        const qsizetype room = out.capacity() - before;
        out.resize(out.capacity());
        z.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        z.avail_out = uInt(room);
        const int status = deflate(&z, flush);
        out.resize(before + (room - qsizetype(z.avail_out)));
        if (status == Z_STREAM_ERROR)
            fail(QStringLiteral("deflate failed"));
        if (z.avail_out != 0 || status == Z_STREAM_END)
            return;
    }
}

// Both filtered forms of one row, Sub and Up (out[0] of each is the filter byte, out[1..n] the
// filtered bytes), and how far each is from all zeros (the usual measure for picking a filter),
// in one pass that the compiler turns into vector code.
void filterRow(const uchar *cur, const uchar *prev, qsizetype n, uchar *sub, uchar *up,
               quint64 &subCost, quint64 &upCost)
{
    sub[0] = 1;
    up[0] = 2;
    subCost = upCost = 0;
    const auto size = [](uchar v) { return quint32(std::abs(int(qint8(v)))); };
    for (qsizetype i = 0; i < std::min<qsizetype>(3, n); ++i) {
        sub[1 + i] = cur[i];
        up[1 + i] = uchar(cur[i] - prev[i]);
        subCost += size(sub[1 + i]);
        upCost += size(up[1 + i]);
    }
    // Sums of at most 2^16 sizes of at most 128 each fit 32 bits.
    for (qsizetype from = 3; from < n; from += 1 << 16) {
        const qsizetype to = std::min<qsizetype>(n, from + (1 << 16));
        quint32 subPart = 0, upPart = 0;
        for (qsizetype i = from; i < to; ++i) {
            const uchar s = uchar(cur[i] - cur[i - 3]);
            const uchar u = uchar(cur[i] - prev[i]);
            sub[1 + i] = s;
            up[1 + i] = u;
            subPart += size(s);
            upPart += size(u);
        }
        subCost += subPart;
        upCost += upPart;
    }
}

void fillRgb(const QImage &strip, int y, uchar *out)
{
    const auto *pixels = reinterpret_cast<const QRgb *>(strip.constScanLine(y));
    const int width = strip.width();
    for (int x = 0; x < width; ++x) {
        const QRgb p = pixels[x];
        out[3 * x] = uchar(qRed(p));
        out[3 * x + 1] = uchar(qGreen(p));
        out[3 * x + 2] = uchar(qBlue(p));
    }
}

QImage asRgb32(const QImage &strip)
{
    switch (strip.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return strip;
    default:
        return strip.convertToFormat(QImage::Format_RGB32);
    }
}

} // namespace

StreamedPngWriter::StreamedPngWriter(const QString &path, int width, int height)
    : m_path(path), m_width(width), m_height(height), m_level(kLevel),
      m_maxPending(std::clamp(QThread::idealThreadCount() - 1, 2, 6))
{
}

StreamedPngWriter::~StreamedPngWriter()
{
    // Strips still being compressed finish on their own and are dropped; the half-written
    // file is never put in place.
    if (m_file)
        m_file->cancelWriting();
}

QByteArray StreamedPngWriter::rgbRow(const QImage &strip, int y)
{
    const QImage rgb = asRgb32(strip);
    QByteArray row(qsizetype(rgb.width()) * 3, Qt::Uninitialized);
    fillRgb(rgb, y, reinterpret_cast<uchar *>(row.data()));
    return row;
}

StreamedPngWriter::Part StreamedPngWriter::compressPart(const QImage &input,
                                                        const QByteArray &previousRow, bool last,
                                                        int level)
{
    const QImage strip = asRgb32(input);
    const qsizetype n = qsizetype(strip.width()) * 3;
    QByteArray prevBytes = previousRow.size() == n ? previousRow : QByteArray(n, '\0');
    QByteArray curBytes(n, Qt::Uninitialized);
    QByteArray candidates(2 * (n + 1), Qt::Uninitialized);
    auto *prev = reinterpret_cast<uchar *>(prevBytes.data());
    auto *cur = reinterpret_cast<uchar *>(curBytes.data());
    uchar *sub = reinterpret_cast<uchar *>(candidates.data());
    uchar *up = sub + n + 1;

    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK)
        fail(QStringLiteral("deflate could not start"));
    Part part;
    part.deflated.reserve(std::max<qsizetype>(1 << 16, n * strip.height() / 4));
    uLong adler = adler32(0L, nullptr, 0);
    try {
        for (int y = 0; y < strip.height(); ++y) {
            fillRgb(strip, y, cur);
            // Sub or Up, whichever leaves the row closer to zeros: Paeth as a third choice
            // would cost as much again for a file a few per cent smaller.
            quint64 subCost = 0, upCost = 0;
            filterRow(cur, prev, n, sub, up, subCost, upCost);
            const uchar *best = subCost <= upCost ? sub : up;
            adler = adler32_z(adler, best, size_t(n + 1));
            z.next_in = const_cast<Bytef *>(best);
            z.avail_in = uInt(n + 1);
            pump(z, part.deflated, Z_NO_FLUSH);
            std::swap(prev, cur);
        }
        pump(z, part.deflated, last ? Z_FINISH : Z_SYNC_FLUSH);
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
    part.adler = quint32(adler);
    part.rawLength = qint64(n + 1) * strip.height();
    return part;
}

void StreamedPngWriter::open()
{
    const qint64 rowBytes = qint64(m_width) * 3 + 1;
    if (m_width < 1 || m_height < 1 || rowBytes > 0x7fffffff)
        fail(T::pick("图片尺寸无效", "Invalid picture size"));
    m_file = std::make_unique<QSaveFile>(m_path);
    if (!m_file->open(QIODevice::WriteOnly))
        fail(writeFailure(*m_file));
    QByteArray header;
    png::appendBigEndian32(header, quint32(m_width));
    png::appendBigEndian32(header, quint32(m_height));
    // 8 bits per sample, RGB, deflate, adaptive filtering, not interlaced.
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    writeBytes(png::signature().toByteArray());
    writeBytes(png::makeChunk("IHDR", header));
    // The zlib header of the one stream: deflate with a 32 KB window, fastest level, no
    // preset dictionary (0x7801 is a multiple of 31, as the header check requires).
    m_idat = QByteArray("\x78\x01", 2);
}

void StreamedPngWriter::checkOpen() const
{
    if (!m_file)
        fail(QStringLiteral("the picture is not open"));
}

void StreamedPngWriter::startPart(const QImage &strip)
{
    checkOpen();
    if (strip.width() != m_width || strip.height() < 1 || m_rowsQueued + strip.height() > m_height)
        fail(T::pick("图片条带尺寸不符", "A picture strip does not fit the picture"));
    const bool last = m_rowsQueued + strip.height() == m_height;
    const QByteArray previous = m_lastRow;
    m_lastRow = rgbRow(strip, strip.height() - 1);
    m_rowsQueued += strip.height();
    const int level = m_level;
    m_pending.push_back(QtConcurrent::run([strip, previous, last, level]() -> Outcome {
        try {
            return Outcome(compressPart(strip, previous, last, level), nullptr);
        } catch (...) {
            return Outcome(Part{}, std::current_exception());
        }
    }));
}

QCoro::Task<void> StreamedPngWriter::appendStrip(QImage strip)
{
    startPart(strip);
    while (qsizetype(m_pending.size()) >= m_maxPending)
        co_await writeOldest();
}

QCoro::Task<void> StreamedPngWriter::writeOldest()
{
    QFuture<Outcome> oldest = m_pending.front();
    m_pending.pop_front();
    Outcome outcome = co_await oldest;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    const Part &part = outcome.first;
    m_adler = quint32(adler32_combine(m_adler, part.adler, z_off_t(part.rawLength)));
    m_idat.append(part.deflated);
    flushIdat(false);
}

QCoro::Task<void> StreamedPngWriter::finish()
{
    checkOpen();
    while (!m_pending.empty())
        co_await writeOldest();
    if (m_rowsQueued != m_height)
        fail(T::pick("图片不完整", "The picture is incomplete"));
    png::appendBigEndian32(m_idat, m_adler);
    flushIdat(true);
    writeBytes(png::makeChunk("IEND", {}));
    // Putting the file in place waits for the disk (its data is flushed first, hundreds of
    // megabytes for a long picture): on a worker, which owns the file from here on.
    std::shared_ptr<QSaveFile> file(std::move(m_file));
    auto committing = worker::run([file]() -> QString {
        return file->commit() ? QString() : writeFailure(*file);
    });
    const QString failure = co_await committing;
    if (!failure.isEmpty())
        fail(failure);
}

void StreamedPngWriter::flushIdat(bool all)
{
    if (m_idat.isEmpty() || (!all && m_idat.size() < kIdatBytes))
        return;
    writeBytes(png::makeChunk("IDAT", m_idat));
    m_idat.clear();
}

void StreamedPngWriter::writeBytes(const QByteArray &bytes)
{
    if (m_file->write(bytes) != bytes.size())
        fail(writeFailure(*m_file));
}

} // namespace vanti
