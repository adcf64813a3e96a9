#include "core/net/HttpStreamReply.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/NumberText.h"

#include <QNetworkReply>

namespace vanti {

namespace {

// Lets go of a reply once: no more of its body is read, and it is deleted on the next turn of
// the event loop, which stops its request on the network thread and closes the connection.
// QNetworkReply::abort() is not used: it reports an error of its own ("Operation canceled"),
// and where the network thread has a failure of the exchange already on its way (a stream cut
// after the part that made us stop), that failure would be the reply's second error, which
// Qt refuses with "Internal problem, this method must only be called once".
void release(QNetworkReply *reply)
{
    reply->QNetworkReply::close(); // the device only: neither an error nor a signal
    reply->deleteLater();
}

} // namespace

HttpStreamReply::HttpStreamReply(QNetworkReply *reply, int connectTimeoutMs, int idleTimeoutMs,
                                 qint64 maxBodyBytes, bool buffered, QObject *parent)
    : QObject(parent), m_reply(reply), m_connectTimeoutMs(connectTimeoutMs),
      m_idleTimeoutMs(idleTimeoutMs), m_maxBodyBytes(maxBodyBytes), m_buffered(buffered)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpStreamReply::onTimeout);
    if (!reply)
        return;
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpStreamReply::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpStreamReply::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpStreamReply::onFinished);
    connect(reply, &QNetworkReply::requestSent, this, &HttpStreamReply::touch);
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpStreamReply::touch);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpStreamReply::touch);
    // The manager may go away with its client: the exchange then ends as closed.
    connect(reply, &QObject::destroyed, this, [this] {
        if (!m_ended)
            finishWith({HttpError::Kind::Closed, 0, {}, QStringLiteral("The connection was closed")});
    });
    if (m_connectTimeoutMs > 0)
        m_timer.start(m_connectTimeoutMs);
}

HttpStreamReply::~HttpStreamReply()
{
    abort();
}

QByteArray HttpStreamReply::header(const QByteArray &name) const
{
    for (const auto &h : m_headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

void HttpStreamReply::abort()
{
    m_timer.stop();
    m_ended = true;
    if (QNetworkReply *reply = m_reply.data()) {
        m_reply.clear();
        reply->disconnect(this);
        release(reply);
    }
}

void HttpStreamReply::failWith(HttpError::Kind kind, const QString &message)
{
    if (m_ended)
        return;
    finishWith({kind, m_status, {}, message});
}

void HttpStreamReply::touch()
{
    if (m_ended)
        return;
    m_connected = true;
    if (m_idleTimeoutMs > 0)
        m_timer.start(m_idleTimeoutMs);
    else
        m_timer.stop();
}

void HttpStreamReply::onMetaData()
{
    if (!m_reply || m_ended)
        return;
    touch();
    m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_headers.clear();
    for (const auto &pair : m_reply->rawHeaderPairs())
        m_headers.append(pair);
    // A body announced longer than the cap is refused before any of it is read.
    bool announced = false;
    const qint64 length = header("Content-Length").trimmed().toLongLong(&announced);
    if (announced && overCap(length))
        return;
    Q_EMIT responseStarted(m_status);
}

namespace {
// The cap as the user reads it: in MB from one MB up (what every real cap is), else in bytes.
QString capText(qint64 bytes)
{
    if (bytes >= 1024 * 1024)
        return megabytesText(bytes) + QStringLiteral(" MB");
    return T::pick("%1 字节", "%1 bytes").arg(bytes);
}
} // namespace

bool HttpStreamReply::overCap(qint64 bytes)
{
    if (m_maxBodyBytes <= 0 || bytes <= m_maxBodyBytes)
        return false;
    m_body = QByteArray(); // no partial body is handed out, and its memory goes at once
    finishWith({HttpError::Kind::TooLarge, m_status, {},
                T::pick("回复超过 %1", "The reply is longer than %1").arg(capText(m_maxBodyBytes)),
                m_maxBodyBytes});
    return true;
}

void HttpStreamReply::onReadyRead()
{
    if (!m_reply || m_ended)
        return;
    touch();
    const QByteArray data = m_reply->readAll();
    if (data.isEmpty())
        return;
    const qint64 before = std::exchange(m_received, m_received + data.size());
    const bool success = m_status >= 200 && m_status < 300;
    if (m_maxBodyBytes > 0 && m_received > m_maxBodyBytes) {
        // A stream hands on the bytes up to the cap before it ends, however they were cut
        // into reads: what came first is kept, as for a stream cut off.
        if (success && !m_buffered && before < m_maxBodyBytes) {
            Q_EMIT dataReceived(data.left(m_maxBodyBytes - before));
            if (m_ended)
                return; // the receiver stopped the exchange
        }
        overCap(m_received);
        return;
    }
    if (m_buffered || !success)
        m_body += data;
    else
        Q_EMIT dataReceived(data);
}

void HttpStreamReply::onFinished()
{
    if (!m_reply || m_ended)
        return;
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    if (m_ended)
        return; // a receiver aborted while handling the last data
    if (m_status == 0)
        m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    const QNetworkReply::NetworkError code = m_reply->error();
    HttpError error;
    error.status = m_status;
    const bool success = m_status >= 200 && m_status < 300;
    if (m_status != 0 && !success) {
        error.kind = HttpError::Kind::Status;
        error.body = m_buffered ? m_body : std::exchange(m_body, QByteArray());
        error.message = QStringLiteral("HTTP %1: %2").arg(m_status).arg(QString::fromUtf8(error.body));
    } else if (code == QNetworkReply::NoError) {
        if (m_status == 0) {
            error.kind = HttpError::Kind::Connection;
            error.message = QStringLiteral("No HTTP reply");
        }
    } else if (code == QNetworkReply::OperationCanceledError && !m_error.isError()) {
        error.kind = HttpError::Kind::Closed;
        error.message = m_reply->errorString();
    } else if (m_status != 0) {
        // The status line arrived but the body did not end properly.
        error.kind = HttpError::Kind::Incomplete;
        error.message = QStringLiteral("The reply was cut off: %1").arg(m_reply->errorString());
    } else {
        error.kind = HttpError::Kind::Connection;
        error.message = m_reply->errorString();
    }
    finishWith(std::move(error));
}

void HttpStreamReply::onTimeout()
{
    if (m_ended)
        return;
    const QString message = m_connected
        ? T::pick("%1 毫秒内没有收到数据", "No data received for %1 ms").arg(m_idleTimeoutMs)
        : T::pick("连接超过 %1 毫秒", "Connecting took longer than %1 ms").arg(m_connectTimeoutMs);
    qCInfo(lcNet) << "request timed out:" << message;
    finishWith({HttpError::Kind::Timeout, m_status, {}, message});
}

void HttpStreamReply::finishWith(HttpError error)
{
    if (m_ended)
        return;
    m_timer.stop();
    m_ended = true;
    m_error = std::move(error);
    if (QNetworkReply *reply = m_reply.data()) {
        m_reply.clear();
        reply->disconnect(this);
        release(reply);
    }
    Q_EMIT ended();
}

} // namespace vanti
