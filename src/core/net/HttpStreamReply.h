#pragma once

#include "core/net/HttpError.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

namespace vanti {

// One HTTP exchange in flight, its body delivered as it arrives. Emits dataReceived() for the
// body of a successful (2xx) reply and exactly one ended() when the exchange is over, unless
// the owner called abort(). A reply with another status keeps its body for error().body.
// Deleting the object aborts the exchange and closes its connection.
class HttpStreamReply : public QObject
{
    Q_OBJECT
public:
    // maxBodyBytes > 0 caps the body (see HttpClientOptions::maxBodyBytes); a streamed body
    // past it hands on its first maxBodyBytes bytes, then ends with TooLarge.
    HttpStreamReply(QNetworkReply *reply, int connectTimeoutMs, int idleTimeoutMs,
                    qint64 maxBodyBytes, bool buffered, QObject *parent = nullptr);
    ~HttpStreamReply() override;

    int status() const { return m_status; }
    QByteArray header(const QByteArray &name) const;
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    const HttpError &error() const { return m_error; }
    bool isEnded() const { return m_ended; }
    // The body collected in buffered mode.
    const QByteArray &body() const { return m_body; }

    // Stops the exchange at once (nothing more is delivered) and closes its connection from
    // the event loop; no signal follows.
    void abort();
    // Ends the exchange with an error (the client was closed); ended() follows.
    void failWith(HttpError::Kind kind, const QString &message);

Q_SIGNALS:
    void responseStarted(int status);
    void dataReceived(const QByteArray &data);
    void ended();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onTimeout();
    void finishWith(HttpError error);
    void touch();
    bool overCap(qint64 bytes);

    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    int m_connectTimeoutMs;
    int m_idleTimeoutMs;
    qint64 m_maxBodyBytes;
    qint64 m_received = 0;
    bool m_connected = false;
    bool m_buffered;
    bool m_ended = false;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    HttpError m_error;
};

} // namespace vanti
