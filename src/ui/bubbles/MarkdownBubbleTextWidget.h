#pragma once

#include "ui/bubbles/MarkdownBubbleText.h"

#include <QTimer>
#include <QWidget>

namespace vanti::ui {

// A MarkdownBubbleText in a widget, for the few places that show one text on its own (the
// greeting cards, a details body in a page). Lists paint the layout object instead.
// Links open through MarkdownBubbleText::launchUrl; selected text is copied with Ctrl+C or the
// context menu.
class MarkdownBubbleTextWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MarkdownBubbleTextWidget(MarkdownBubbleText::Inputs inputs, QWidget *parent = nullptr);

    MarkdownBubbleText &text() { return m_text; }
    void setInputs(MarkdownBubbleText::Inputs inputs);
    void setContent(const QString &content);
    // Where the text keeps its blocks' open state (a message id).
    void setStateKey(const QString &key);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Handles the outcome of an input on a text: shared with the chat bubble.
    static void perform(const MarkdownBubbleText::Action &action, QWidget *view);
    // Keeps a view repainting while its text shows a spinner.
    static void keepAnimating(QTimer &timer, bool animating);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refreshTheme();
    void relayout();

    mutable MarkdownBubbleText m_text;
    QTimer m_animation;
};

} // namespace vanti::ui
