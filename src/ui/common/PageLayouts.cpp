/*
 * Builds the skeletons that pages and form dialogs share. addReadableColumn puts a width-limited
 * column into a given layout; layOutFormScreen stacks a title bar over a scroll area and uses that
 * same column inside it for the fields. The caller fills the returned form layout afterwards.
 * addSearchAndReloadKeys is independent of both and only ties two standard keys to a page.
 */
#include "ui/common/PageLayouts.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PageTitleBar.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace vanti::ui {

QVBoxLayout *addReadableColumn(QBoxLayout *layout, QWidget *parent, int maxWidth, QWidget **column)
{
    auto *centre = new QHBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    auto *made = new QWidget(parent);
    made->setMaximumWidth(maxWidth);
    // No alignment is given, so the column takes the full width up to its maximum; beyond that the
    // layout centres it in the spare room.
    centre->addWidget(made, 1);
    layout->addLayout(centre, 1);
    auto *inner = new QVBoxLayout(made);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    if (column)
        *column = made;
    return inner;
}

FormScreenParts layOutFormScreen(QDialog *dialog, const QString &title, QSize preferred,
                                 QSize minimum, int maxWidth, std::function<void()> save)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    if (QWidget *parent = dialog->parentWidget())
        preferred = preferred.boundedTo(parent->window()->size() - QSize(40, 40)).expandedTo(minimum);
    dialog->resize(preferred);

    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageTitleBar(title, dialog);
    QObject::connect(bar, &PageTitleBar::backRequested, dialog, &QDialog::reject);
    FormScreenParts parts;
    parts.save = bar->addTextAction(T::pick("保存", "Save"));
    parts.save->setObjectName(QStringLiteral("saveButton"));
    parts.save->setToolTip(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText));
    QObject::connect(parts.save, &QPushButton::clicked, dialog, save);
    auto *shortcut = new QShortcut(QKeySequence::Save, dialog);
    // Button and shortcut each hold their own copy of `save`; with the dialog as context, both
    // connections end when it is destroyed.
    QObject::connect(shortcut, &QShortcut::activated, dialog, save);
    outer->addWidget(bar);

    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget(scroll);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    parts.form = addReadableColumn(pageLayout, page, maxWidth, &parts.column);
    parts.form->setContentsMargins(20, 12, 20, 20);
    parts.form->setSpacing(8);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);
    return parts;
}

void addSearchAndReloadKeys(QWidget *page, std::function<void()> find,
                            std::function<void()> reload)
{
    const std::pair<QKeySequence::StandardKey, std::function<void()>> keys[] = {
        {QKeySequence::Find, std::move(find)}, {QKeySequence::Refresh, std::move(reload)}};
    for (const auto &[key, action] : keys) {
        auto *shortcut = new QShortcut(QKeySequence(key), page);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, page, [page, action] {
            if (page->isVisible())
                action();
        });
    }
}

} // namespace vanti::ui
