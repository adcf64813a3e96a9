#pragma once

#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/bubbles/MessageColumnView.h"

#include <memory>
#include <vector>

namespace vanti::ui {

// The messages of a search result window as read-only bubbles, painted in a MessageColumn (no
// widget per message): 4 px between rows, the hit's row on a faint dark background. Only the
// rows in view are laid out and painted, a long message only in the part that is seen.
class ChatSearchBubbleColumn : public MessageColumnView, protected MessageColumn::Rows
{
    Q_OBJECT
public:
    explicit ChatSearchBubbleColumn(QWidget *parent = nullptr);
    ~ChatSearchBubbleColumn() override;

    void append(QList<ChatBubbleInputs> rows);
    void clear();
    int count() const { return int(m_rows.size()); }
    const ChatBubbleInputs &inputsAt(int row) const { return inputsOf(m_rows[size_t(row)]); }
    // The highlighted message, by id.
    void setHighlightedId(const QString &id);
    int highlightedRow() const;
    // Where a row lies in the viewport.
    QRect rowRect(int row) const;
    // The bubble of a row as far as it is laid out (nullptr before it is first seen; tests).
    ChatBubbleLayout *bubbleAt(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;

private:
    struct Row
    {
        // A message of a megabyte is held once: here until the row is first seen, then by its
        // layout (inputsOf).
        ChatBubbleInputs inputs;
        std::unique_ptr<ChatBubbleLayout> layout; // made when the row is first seen
        qreal estimateWidth = -1; // the width `estimate` is for
        qreal estimate = 0;
    };
    ChatBubbleLayout &layoutFor(Row &row);
    static const ChatBubbleInputs &inputsOf(const Row &row)
    {
        return row.layout ? row.layout->inputs() : row.inputs;
    }
    void placeRows(const MessageColumn::Anchor &seen);

    std::vector<Row> m_rows;
    MarkdownTheme m_theme;
    MessageColumn::TextMetrics m_metrics;
    QString m_highlightedId;
};

} // namespace vanti::ui
