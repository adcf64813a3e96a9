#include "core/chat/ChatMessageListModel.h"

#include "core/platform/Intervals.h"
#include "core/platform/Text.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <algorithm>

namespace vanti {

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent)
{
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &ChatMessageListModel::flushStreamUpdates);
}

QString ChatMessageListModel::idOf(const Record &message)
{
    if (!message.is_object())
        return {};
    const auto it = message.find("id");
    return it == message.end() || it->is_null() ? QString() : json::toText(*it);
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Record &message = m_rows.at(index.row());
    switch (role) {
    case MessageRole: return json::dumpQ(message);
    case IdRole: return m_ids.at(index.row());
    case Qt::DisplayRole:
    case ContentRole: return json::getString(message, "content");
    default: return {};
    }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    return {{MessageRole, "message"}, {IdRole, "messageId"}, {ContentRole, "content"}};
}

int ChatMessageListModel::rowOf(const QString &messageId) const
{
    return int(m_ids.indexOf(messageId));
}

Record ChatMessageListModel::shown(const Record &stored) const
{
    const auto it = m_streamed.constFind(idOf(stored));
    if (it == m_streamed.constEnd())
        return stored;
    Record out = stored;
    out["content"] = toStd(*it);
    return out;
}

bool ChatMessageListModel::showsAsStored(const QList<Record> &messages) const
{
    if (m_streamed.isEmpty())
        return true;
    return std::none_of(messages.cbegin(), messages.cend(), [this](const Record &message) {
        return m_streamed.contains(idOf(message));
    });
}

void ChatMessageListModel::resetTo(const QList<Record> &messages)
{
    beginResetModel();
    m_ids.clear();
    for (const Record &message : messages)
        m_ids << idOf(message);
    // Rows shown as stored share the delivered list: a chat of long replies is not copied.
    if (showsAsStored(messages)) {
        m_rows = messages;
    } else {
        m_rows.clear();
        for (const Record &message : messages)
            m_rows << shown(message);
    }
    ++m_resets;
    endResetModel();
}

void ChatMessageListModel::setMessages(const QList<Record> &messages)
{
    m_stored = messages;
    m_applied.clear();
    // A stored text that is not a beginning of the streamed one is newer (the final text):
    // it takes over, and the row no longer streams.
    QSet<QString> ended;
    for (const Record &message : messages) {
        const QString id = idOf(message);
        const auto it = m_streamed.find(id);
        if (it != m_streamed.end() && !it->startsWith(json::getString(message, "content"))) {
            m_streamed.erase(it);
            m_pendingStream.remove(id);
            ended.insert(id);
        }
    }

    QStringList newIds;
    newIds.reserve(messages.size());
    QSet<QString> newSet;
    bool usable = true;
    for (const Record &message : messages) {
        const QString id = idOf(message);
        if (id.isEmpty() || newSet.contains(id))
            usable = false;
        newIds << id;
        newSet.insert(id);
    }
    const QSet<QString> oldSet(m_ids.cbegin(), m_ids.cend());
    if (!usable || oldSet.size() != m_ids.size() || m_ids.contains(QString())) {
        resetTo(messages);
        return;
    }

    // 1. Rows that went, from the end, in contiguous runs.
    for (int row = int(m_ids.size()) - 1; row >= 0;) {
        if (newSet.contains(m_ids.at(row))) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !newSet.contains(m_ids.at(first - 1)))
            --first;
        beginRemoveRows(QModelIndex(), first, row);
        m_rows.remove(first, row - first + 1);
        m_ids.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    // 2. The rows left must keep their order in the new list.
    qsizetype last = -1;
    for (const QString &id : std::as_const(m_ids)) {
        const qsizetype at = newIds.indexOf(id, last + 1);
        if (at < 0) {
            resetTo(messages);
            return;
        }
        last = at;
    }

    // 3. New rows inserted in runs; known rows updated where they changed.
    for (int k = 0; k < newIds.size();) {
        if (k < m_ids.size() && m_ids.at(k) == newIds.at(k)) {
            // Compared where it stands (a row that shares the delivered record is that record).
            const Record &stored = messages.at(k);
            bool changed = false;
            if (!m_streamed.contains(m_ids.at(k))) {
                changed = &stored != &m_rows.at(k) && stored != m_rows.at(k);
                if (changed)
                    m_rows[k] = stored;
            } else if (Record row = shown(stored); row != m_rows.at(k)) {
                m_rows[k] = std::move(row);
                changed = true;
            }
            if (changed || ended.contains(m_ids.at(k))) {
                const QModelIndex at = index(k);
                Q_EMIT dataChanged(at, at);
            }
            ++k;
            continue;
        }
        int end = k;
        while (end < newIds.size() && !oldSet.contains(newIds.at(end)))
            ++end;
        if (end == k) { // cannot happen when the order holds; stay safe
            resetTo(messages);
            return;
        }
        beginInsertRows(QModelIndex(), k, end - 1);
        if (m_rows.isEmpty() && end == newIds.size() && showsAsStored(messages)) {
            // Every row is new (a chat that opens): they share the delivered list.
            m_rows = messages;
            m_ids = newIds;
        } else {
            for (int i = k; i < end; ++i) {
                m_rows.insert(i, shown(messages.at(i)));
                m_ids.insert(i, newIds.at(i));
            }
        }
        endInsertRows();
        k = end;
    }
}

void ChatMessageListModel::setStreamingText(const QString &messageId, const QString &text)
{
    m_streamed.insert(messageId, text);
    m_pendingStream.insert(messageId);
    if (!m_frame.isActive()) {
        // A frame that took long (a long reply laid out again) is followed by a pause twice as
        // long, so that the thread keeps most of its time for input however long the reply.
        m_frame.start(int(std::max<qint64>(Intervals::current().streamFrameMs, 2 * m_lastFlushMs)));
    }
}

void ChatMessageListModel::flushStreamUpdates()
{
    QElapsedTimer took;
    took.start();
    const auto measured = qScopeGuard([&] { m_lastFlushMs = took.elapsed(); });
    m_frame.stop();
    const QSet<QString> pending = std::exchange(m_pendingStream, {});
    for (const QString &id : pending) {
        const int row = rowOf(id);
        const auto text = m_streamed.constFind(id);
        if (row < 0 || text == m_streamed.constEnd())
            continue;
        // The text this frame gave the row last, compared without decoding the row's (a
        // delivered list forgets it: its rows may hold another).
        QString &applied = m_applied[id];
        if (applied == *text)
            continue;
        applied = *text;
        m_rows[row]["content"] = toStd(*text);
        ++m_streamUpdates;
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at);
    }
}

void ChatMessageListModel::endStreaming()
{
    if (m_streamed.isEmpty())
        return;
    const QList<QString> ids = m_streamed.keys();
    m_streamed.clear();
    m_applied.clear();
    m_pendingStream.clear();
    m_frame.stop();
    for (const QString &id : ids) {
        const int row = rowOf(id);
        if (row < 0)
            continue;
        for (const Record &stored : std::as_const(m_stored)) {
            if (idOf(stored) != id)
                continue;
            if (stored != m_rows.at(row))
                m_rows[row] = stored;
            break;
        }
        // Also when the row holds its stored text already: it is no longer streaming.
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at);
    }
}

} // namespace vanti
