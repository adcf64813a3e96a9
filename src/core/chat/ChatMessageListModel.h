#pragma once

#include "core/platform/Json.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>

namespace vanti {

// The loaded messages of a chat as a list model, oldest first. A new list from the message
// manager is matched to the rows by message id: rows that went are removed, new ones inserted
// (an older page lands in front, a new turn at the end), changed ones reported, so that a view
// keeps its scroll position and its laid-out rows. It is never reset for a delivered list
// unless the order of known messages changed.
//
// A streaming reply shows the text the stream has received; those updates are gathered and
// applied at most once per frame, to the reply's own row only, and after a frame whose views
// took long to follow, at most once per twice that time. Stored writes trail the stream,
// so a stored text that is a beginning of the streamed one never sets the row back; a stored
// text that is not (the final text, cleaned) replaces it.
class ChatMessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        MessageRole = Qt::UserRole + 1, // the message record (QVariant of a JSON text)
        IdRole,
        ContentRole,
    };

    explicit ChatMessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row's message as shown (a streaming reply with its streamed text).
    const Record &message(int row) const { return m_rows.at(row); }
    QString messageId(int row) const { return m_ids.at(row); }
    int rowOf(const QString &messageId) const;
    const QList<Record> &messages() const { return m_rows; }

    // A delivered list, oldest first.
    void setMessages(const QList<Record> &messages);
    // The whole text received so far for the reply with that id; shown at the next frame.
    void setStreamingText(const QString &messageId, const QString &text);
    // The streams have ended: rows show their stored text again.
    void endStreaming();
    bool isStreaming(const QString &messageId) const { return m_streamed.contains(messageId); }
    // Applies the gathered stream updates now (the frame timer does it otherwise).
    void flushStreamUpdates();

    // How many times the model was reset, and row updates applied from streams (tests).
    int resetCount() const { return m_resets; }
    int streamUpdateCount() const { return m_streamUpdates; }

    static QString idOf(const Record &message);

private:
    void resetTo(const QList<Record> &messages);
    Record shown(const Record &stored) const;
    // None of these messages shows a streamed text: the rows are the records as delivered.
    bool showsAsStored(const QList<Record> &messages) const;

    QList<Record> m_rows;
    QStringList m_ids;
    QList<Record> m_stored;                // as delivered
    QHash<QString, QString> m_streamed;    // id -> text received
    QSet<QString> m_pendingStream;         // ids with a stream update not yet shown
    QHash<QString, QString> m_applied;     // id -> streamed text a frame last put in its row
    QTimer m_frame;
    qint64 m_lastFlushMs = 0; // how long applying the last frame's updates took
    int m_resets = 0;
    int m_streamUpdates = 0;
};

} // namespace vanti
