#pragma once

#include <QWidget>

class QLineEdit;
class QPropertyAnimation;
class QToolButton;

namespace vanti::ui {

// The search field of a list page, under its title bar: a search icon before the text and a
// close button after it. It slides open and shut over 200 ms; the close button and Escape in
// the field ask the page to shut it (closeRequested), so that the page can reset its filter.
class SlidingSearchBar : public QWidget
{
    Q_OBJECT
public:
    explicit SlidingSearchBar(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QToolButton *closeButton() const { return m_close; }
    bool isOpen() const { return m_open; }

    // Slides open when shut; the field takes the focus either way.
    void slideOpen();
    // Slides shut and empties the field (textEdited is not emitted). Nothing when shut.
    void slideShut();

Q_SIGNALS:
    void closeRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QLineEdit *m_field = nullptr;
    QToolButton *m_close = nullptr;
    QPropertyAnimation *m_slide = nullptr;
    bool m_open = false;
};

} // namespace vanti::ui
