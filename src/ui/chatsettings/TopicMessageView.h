#pragma once

#include "core/platform/Json.h"
#include "ui/bubbles/MessageColumnView.h"

#include <QList>
#include <memory>
#include <vector>

namespace vanti::ui {

class MarkdownBubbleText;

// The messages of an archived topic as read-only bubbles, painted in a MessageColumn (only the
// rows in view are laid out and painted, a long message only in the part that is seen): system
// messages centred, the user's at the right, the others at the left, each with corners of
// radius 8 over the page's background. A click on a bubble asks for its raw text to be copied.
class TopicMessageView : public MessageColumnView, protected MessageColumn::Rows
{
    Q_OBJECT
public:
    explicit TopicMessageView(const QList<Record> &messages, QWidget *parent = nullptr);
    // The messages as a JSON array (a topic's archive), read where they stand: the view keeps
    // them alive.
    explicit TopicMessageView(std::shared_ptr<const Record> messages, QWidget *parent = nullptr);
    ~TopicMessageView() override;

    int count() const { return int(m_rows.size()); }
    // The bubble of a message in the viewport's coordinates (laid out first when it is not).
    QRect bubbleRect(int row);
    // 0: centred, 1: right, -1: left.
    int alignmentOf(int row) const;
    QString contentOf(int row) const;
    // The text of a message as far as it is laid out (nullptr before it is first seen; tests).
    MarkdownBubbleText *textAt(int row) const;

Q_SIGNALS:
    void copyRequested(const QString &rawText);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;

private:
    struct Row;
    void setUp();
    void addRow(const Record &message);
    void showRows();
    MarkdownBubbleText &textFor(Row &row);
    // The bubble of a row in the viewport's coordinates, as laid out.
    QRectF bubbleInView(int row) const;
    int rowAt(const QPoint &viewportPos) const;

    std::shared_ptr<const Record> m_source;
    std::vector<std::unique_ptr<Row>> m_rows;
    MessageColumn::TextMetrics m_metrics;
    int m_pressed = -1;
};

} // namespace vanti::ui
