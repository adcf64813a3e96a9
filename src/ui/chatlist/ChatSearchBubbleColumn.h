#pragma once

#include "ui/bubbles/ChatBubbleLayout.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace vanti::ui {

// The messages of a search result window as read-only bubbles, painted in one column (no
// widget per message): 4 px between rows, the hit's row on a faint dark background. Only the
// rows in view are painted.
class ChatSearchBubbleColumn : public QWidget
{
    Q_OBJECT
public:
    explicit ChatSearchBubbleColumn(QWidget *parent = nullptr);
    ~ChatSearchBubbleColumn() override;

    void append(const QList<ChatBubbleInputs> &rows);
    void clear();
    int count() const { return int(m_rows.size()); }
    const ChatBubbleInputs &inputsAt(int row) const { return m_rows[size_t(row)]->inputs(); }
    // The highlighted message, by id.
    void setHighlightedId(const QString &id);
    int highlightedRow() const;
    QRect rowRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout(int width) const;

    std::vector<std::unique_ptr<ChatBubbleLayout>> m_rows;
    mutable std::vector<int> m_tops;
    mutable int m_laidOutWidth = -1;
    mutable int m_height = 0;
    QString m_highlightedId;
};

} // namespace vanti::ui
