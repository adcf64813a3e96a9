#pragma once

#include "core/platform/Json.h"

#include <QWidget>
#include <functional>

class QToolButton;

namespace vanti::ui {

class BackgroundImage;
class TopicMessageView;

// One archived topic, read-only: every message as a bubble (a click copies its raw text),
// over the topic's background picture when it has one. The refresh action, once confirmed,
// hands the topic's messages to the load callback (without waiting for it) and closes the
// page with true.
class ChatHistoryViewerPage : public QWidget
{
    Q_OBJECT
public:
    using LoadCallback = std::function<void(const QList<Record> &messages)>;

    ChatHistoryViewerPage(Record history, LoadCallback onLoad, QWidget *parent = nullptr);

    TopicMessageView *messageView() const { return m_view; }
    BackgroundImage *background() const { return m_background; }
    QToolButton *reloadAction() const { return m_reload; }

    // The confirmation of the refresh action (returned for tests; it deletes itself).
    QWidget *confirmReload();
    void copyToClipboard(const QString &text);

Q_SIGNALS:
    void finished(bool loaded);

private:
    std::shared_ptr<const Record> m_history; // its messages are shown where they stand
    LoadCallback m_onLoad;
    TopicMessageView *m_view = nullptr;
    BackgroundImage *m_background = nullptr;
    QToolButton *m_reload = nullptr;
};

} // namespace vanti::ui
