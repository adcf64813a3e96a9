#include "ui/common/PageDialog.h"

#include <QAction>
#include <QKeySequence>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
// The application window under the dialogs that `widget` belongs to.
QWidget *applicationWindow(QWidget *widget)
{
    QWidget *window = widget ? widget->window() : nullptr;
    while (window && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}
} // namespace

PageDialog::PageDialog(QWidget *page, QWidget *parent) : QDialog(parent), m_page(page)
{
    setObjectName(QStringLiteral("pageDialog"));
    setWindowTitle(page->windowTitle());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    page->setParent(this);
    layout->addWidget(page);
    // The title bar's back button finds no navigator here and closes this window.
    auto *back = new QAction(this);
    back->setShortcut(QKeySequence::Back);
    connect(back, &QAction::triggered, this, &QDialog::reject);
    addAction(back);
    if (QWidget *host = applicationWindow(parent))
        setGeometry(host->geometry());
    else
        resize(420, 760);
}

PageDialog *PageDialog::open(QWidget *page, QWidget *parent)
{
    auto *dialog = new PageDialog(page, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->QDialog::open();
    return dialog;
}

} // namespace vanti::ui
