#pragma once

#include "core/livepages/LivePageJsError.h"

#include <QFrame>
#include <QList>

class QLabel;
class QScrollArea;
class QToolButton;

namespace vanti::ui {

// The error panel of a LivePage overlay: "JS Errors" with Copy and Clear, and the first
// entries of the page's error list, one line each, in red.
class LivePageErrorPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kShownErrors = 50;
    static constexpr int kMinWidth = 260;
    static constexpr int kMinHeight = 120;
    static constexpr int kMaxHeight = 240;

    explicit LivePageErrorPanel(QWidget *parent = nullptr);

    void setErrors(const QList<LivePageJsError> &errors);
    // The lines shown.
    QStringList shownLines() const { return m_lines; }
    // The size it takes within a frame of that width.
    QSize sizeFor(int frameWidth) const;

    QToolButton *copyButton() const { return m_copy; }
    QToolButton *clearButton() const { return m_clear; }

Q_SIGNALS:
    void copyRequested();
    void clearRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_lines;
    QLabel *m_text = nullptr;
    QScrollArea *m_scroll = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_clear = nullptr;
};

} // namespace vanti::ui
