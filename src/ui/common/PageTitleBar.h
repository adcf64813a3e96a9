#pragma once

#include "ui/common/ElidedLabel.h"

#include <QFrame>
#include <functional>

class QDialog;
class QHBoxLayout;
class QVBoxLayout;
class QPushButton;
class QToolButton;

namespace vanti::ui {

// The title bar of every page and every dialog drawn as a page: a leading button (a back arrow,
// or a cross for dialogs that close), the page's title, and the page's own actions at the end.
//
// The leading button emits backRequested(). When nothing is connected to it, the bar asks the
// step installed with setDefaultBack (the navigator's: pop the page that holds the bar), and
// failing that rejects the dialog it sits in. The mouse's back button does what the leading
// button of the window's visible title bar does, so a mouse user can always leave a page.
class PageTitleBar : public QFrame
{
    Q_OBJECT
public:
    enum class Leading { Back, Close, None };

    explicit PageTitleBar(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const { return m_fullTitle; }
    void setLeading(Leading leading);
    // No background and white ink, for a bar laid over a picture or a gradient.
    void setTransparent(bool transparent);
    bool isTransparent() const { return m_transparent; }

    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }

    // An icon action at the end, in the order added; the tooltip is its accessible name too.
    QToolButton *addAction(const QString &icon, const QString &toolTip);
    // An icon action whose work runs: disabled, a turning spinner in place of its icon, until
    // it is set idle again.
    void setActionBusy(QToolButton *action, bool busy);
    // A text action at the end (Save, Complete), drawn as the primary button.
    QPushButton *addTextAction(const QString &text);
    void addWidget(QWidget *widget);

    // Lays out a page as every page is: a title bar at the top of `host` (the page, or the
    // background it draws on; a transparent bar then), and under it the returned column for
    // the page's content, with the pages' margins. `bar` receives the title bar.
    static QVBoxLayout *layOutPage(QWidget *host, const QString &title,
                                   PageTitleBar **bar = nullptr, bool transparent = false);
    // The bar of a dialog drawn as a page: a cross that rejects `dialog`, the title, and when
    // `save` is given a "Save" text action put there. Named "appBar", "closeButton" and
    // "saveButton".
    static PageTitleBar *forDialog(QDialog *dialog, const QString &title,
                                   QPushButton **save = nullptr);

    // Runs the leading button's step, as a click on it would.
    void goBack();
    // The title bar shown inside a widget (a window, a page) whose leading button can go back;
    // null when there is none.
    static PageTitleBar *visibleIn(QWidget *root);
    // What the leading button does when nobody handles backRequested: answers whether it went
    // back. The navigator installs it.
    static void setDefaultBack(std::function<bool(QWidget *from)> back);

Q_SIGNALS:
    void backRequested();

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyLook();

    QString m_fullTitle;
    Leading m_leading = Leading::Back;
    bool m_transparent = false;
    QToolButton *m_back = nullptr;
    ElidedLabel *m_title = nullptr;
    QHBoxLayout *m_actions = nullptr;
};

} // namespace vanti::ui
