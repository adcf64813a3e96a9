#pragma once

#include "core/platform/Json.h"

#include <QAbstractScrollArea>
#include <QList>
#include <memory>
#include <vector>

namespace vanti::ui {

class MarkdownBubbleText;

// The messages of an archived topic as read-only bubbles, painted (one layout object per
// message, laid out once per width, only the visible ones painted): system messages centred,
// the user's at the right, the others at the left, each with corners of radius 8 over the
// page's background. A click on a bubble asks for its raw text to be copied.
class TopicMessageView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TopicMessageView(QList<Record> messages, QWidget *parent = nullptr);
    ~TopicMessageView() override;

    int count() const { return int(m_rows.size()); }
    // The bubble of a message in the viewport's coordinates (tests).
    QRect bubbleRect(int row) const;
    // 0: centred, 1: right, -1: left.
    int alignmentOf(int row) const;
    QString contentOf(int row) const;

Q_SIGNALS:
    void copyRequested(const QString &rawText);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Row;
    void relayout();
    int rowAt(const QPoint &viewportPos) const;

    std::vector<std::unique_ptr<Row>> m_rows;
    int m_laidOutWidth = -1;
    int m_contentHeight = 0;
    int m_pressed = -1;
};

} // namespace vanti::ui
