#pragma once

#include <QDialog>

namespace vanti::ui {

// Shows a page above a dialog, where no navigator can take it (the privacy policy read from
// the consent dialog): a window-modal window over the application window, holding the page
// with its title bar. The bar's back button, Escape, Alt+Left and the mouse's back button close
// it, and the dialog below is as it was.
class PageDialog : public QDialog
{
    Q_OBJECT
public:
    PageDialog(QWidget *page, QWidget *parent);

    QWidget *page() const { return m_page; }
    // Opens a page above `parent` and returns at once; the window deletes itself on closing.
    static PageDialog *open(QWidget *page, QWidget *parent);

private:
    QWidget *m_page = nullptr;
};

} // namespace vanti::ui
