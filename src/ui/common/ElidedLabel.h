#pragma once

#include <QLabel>

namespace vanti::ui {

// A one-line label that cuts its text with an ellipsis where it is narrower than the text, and
// then gives the whole text as its tool tip; text() keeps the whole text. It can shrink to a
// few characters, so that a row's buttons beside it keep their place.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // Sets the text, read as plain text, and its tool tip.
    void setWholeText(const QString &text);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vanti::ui
