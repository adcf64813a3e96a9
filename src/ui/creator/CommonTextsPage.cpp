/*
 * Joins a keyed list model, its view, the edit form and the storage service into one page. User
 * actions arrive as rows and are turned into keys where a form, dialog or menu may stay open
 * meanwhile; changes to the records are followed by _save(), which writes the whole list. The
 * model's signals drive refreshBody(), so the handlers do not update the body or the bottom bar
 * themselves. Dialogs do not block: they finish their work in callbacks, which may run after the
 * page is gone.
 */
#include "ui/creator/CommonTextsPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/PageDialog.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/creator/CommonTextEditPage.h"
#include "ui/creator/CommonTextsModel.h"
#include "ui/creator/CommonTextsView.h"
#include "ui/creator/FloatingBallController.h"

#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

CommonTextsPage::CommonTextsPage(QWidget *parent)
    : QWidget(parent), m_storage(std::make_unique<StorageService>())
{
    setObjectName(QStringLiteral("CommonTextsPage"));
    QVBoxLayout *column = PageTitleBar::layOutPage(this, QString(), &m_bar);
    m_add = m_bar->addAction(QStringLiteral("add"), QString());
    m_add->setObjectName(QStringLiteral("addButton"));
    m_menuButton = m_bar->addAction(QStringLiteral("more"), QString());
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    connect(m_add, &QToolButton::clicked, this, [this] { _openCreateDialog(); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        cardlist::popUp(makeMenu(), m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });

    m_model = new CommonTextsModel(this);
    m_stack = new QStackedWidget(this);
    auto *spinnerHost = new QWidget(m_stack);
    auto *spinnerLayout = new QVBoxLayout(spinnerHost);
    spinnerLayout->addWidget(new BusySpinner(spinnerHost), 0, Qt::AlignCenter);
    m_empty = new QLabel(m_stack);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    m_view = new CommonTextsView(m_model, m_stack);
    // The order of these three must match Body, since refreshBody() uses the enum value as the
    // index: Loading is 0, Empty 1, List 2.
    m_stack->addWidget(spinnerHost);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_view);
    column->addWidget(m_stack, 1);

    m_bottomBar = new QFrame(this);
    m_bottomBar->setObjectName(QStringLiteral("bottomBar"));
    auto *bottom = new QHBoxLayout(m_bottomBar);
    bottom->setContentsMargins(8, 8, 8, 0);
    m_count = new QLabel(m_bottomBar);
    m_count->setObjectName(QStringLiteral("selectedCount"));
    m_deleteSelected = new QPushButton(m_bottomBar);
    m_deleteSelected->setObjectName(QStringLiteral("deleteSelectedButton"));
    m_deleteSelected->setFlat(true);
    m_deleteSelected->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    bottom->addWidget(m_count);
    bottom->addStretch(1);
    bottom->addWidget(m_deleteSelected);
    column->addWidget(m_bottomBar);
    m_bottomBar->hide();
    connect(m_deleteSelected, &QPushButton::clicked, this, &CommonTextsPage::_deleteSelected);

    connect(m_view, &CommonTextsView::buttonClicked, this,
            [this](int row, CommonTextsView::Button button) {
                switch (button) {
                case CommonTextsView::Button::Copy: _copyAndPromote(row); break;
                case CommonTextsView::Button::Expand:
                    m_model->toggleExpanded(m_model->keyAt(row));
                    break;
                case CommonTextsView::Button::Edit: _openEditDialog(row); break;
                case CommonTextsView::Button::Delete: _confirmDelete(row); break;
                case CommonTextsView::Button::Row: _toggleSelect(row); break;
                case CommonTextsView::Button::None: break;
                }
            });
    connect(m_view, &CommonTextsView::menuRequested, this, &CommonTextsPage::showRowMenu);
    // These four signals cover what refreshBody() shows: whether there are rows, the ticked count
    // and the mode. A move or an edit changes none of them, so rowsMoved and dataChanged are not
    // connected.
    connect(m_model, &CommonTextsModel::selectionChanged, this, &CommonTextsPage::refreshBody);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &CommonTextsPage::refreshBody);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &CommonTextsPage::refreshBody);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CommonTextsPage::refreshBody);

    retranslate();
    // m_loaded is still false here, so this first refresh shows the spinner.
    refreshBody();
    // The preference store answers from memory; the list arrives after the first paint.
    QTimer::singleShot(0, this, &CommonTextsPage::load);
}

// Defined here, where StorageService is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
CommonTextsPage::~CommonTextsPage() = default;

void CommonTextsPage::load()
{
    m_model->setRecords(m_storage->getCommonTexts());
    m_loaded = true;
    // setRecords() has already triggered a refresh, but with m_loaded still false it kept the
    // spinner. This one reveals the list or the empty text.
    refreshBody();
}

CommonTextsPage::Body CommonTextsPage::body() const
{
    if (!m_loaded)
        return Body::Loading;
    return m_model->rowCount() == 0 ? Body::Empty : Body::List;
}

void CommonTextsPage::refreshBody()
{
    m_stack->setCurrentIndex(int(body()));
    const bool multi = m_model->multiSelect();
    m_bottomBar->setVisible(multi);
    m_count->setText(QString::number(m_model->selectedCount()));
}

// Sets the texts that must survive a language change; menus and dialogs fetch theirs when they are
// made. The accessible names copy the tooltips, so each has to come after its setToolTip().
void CommonTextsPage::retranslate()
{
    m_bar->setTitle(T::pick("常用文字", "Common Texts"));
    m_add->setToolTip(T::pick("添加", "Add"));
    m_add->setAccessibleName(m_add->toolTip());
    m_menuButton->setToolTip(T::pick("更多", "More"));
    m_menuButton->setAccessibleName(m_menuButton->toolTip());
    m_empty->setText(T::pick("暂无条目。添加一些常用短语吧。",
                             "No entries yet. Add frequently used phrases."));
    m_deleteSelected->setText(T::pick("删除", "Delete"));
}

void CommonTextsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

QMenu *CommonTextsPage::makeMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("commonTextsMenu"));
    if (m_model->rowCount() == 0)
        return menu;
    QAction *multi = menu->addAction(T::pick("批量选择", "Batch select"));
    multi->setObjectName(QStringLiteral("multi_select"));
    multi->setData(QStringLiteral("multi_select"));
    connect(multi, &QAction::triggered, this, &CommonTextsPage::_toggleMultiSelectMode);
    QAction *clear = menu->addAction(T::pick("清空所有", "Clear all"));
    clear->setObjectName(QStringLiteral("clear_all"));
    clear->setData(QStringLiteral("clear_all"));
    connect(clear, &QAction::triggered, this, [this] { _clearAllDialog(); });
    return menu;
}

void CommonTextsPage::showRowMenu(int row, const QPoint &globalPos)
{
    // Once the record is gone rowOf() gives -1, and the three operations used below return early
    // for a negative row.
    const quint64 key = m_model->keyAt(row);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    QAction *copy = menu->addAction(ShellTheme::icon(QStringLiteral("copy")), T::pick("复制", "Copy"));
    copy->setObjectName(QStringLiteral("copyAction"));
    QAction *edit = menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"));
    edit->setObjectName(QStringLiteral("editAction"));
    QAction *remove = menu->addAction(ShellTheme::icon(QStringLiteral("delete")), T::pick("删除", "Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    // By record: the list may change while the menu is open.
    connect(copy, &QAction::triggered, this, [this, key] { _copyAndPromote(m_model->rowOf(key)); });
    connect(edit, &QAction::triggered, this, [this, key] { _openEditDialog(m_model->rowOf(key)); });
    connect(remove, &QAction::triggered, this, [this, key] { _confirmDelete(m_model->rowOf(key)); });
    cardlist::popUp(menu, globalPos);
}

// Takes the list as the model holds it now, order included, so call it after the model change.
void CommonTextsPage::_save()
{
    // Written on the preference store's worker; a refused write is told to the user there.
    m_storage->saveCommonTexts(m_model->records());
}

// Shared by create and edit: editKey 0 prepends the saved record, any other value replaces the
// record with that key, wherever it stands by then. An edited phrase keeps its place, tick and
// expanded state, because replace() leaves the key alone. The form is returned at once; the list
// changes only when saved() arrives.
CommonTextEditPage *CommonTextsPage::openTextDialog(const Record &record, quint64 editKey)
{
    auto *form = new CommonTextEditPage(record);
    QPointer<CommonTextsPage> self(this);
    connect(form, &CommonTextEditPage::saved, this, [self, form, editKey](const Record &saved) {
        if (!self)
            return;
        if (editKey == 0)
            self->m_model->prepend(saved);
        else
            self->m_model->replace(editKey, saved);
        self->_save();
        // Leaves the way the form was shown: popped from its navigator, or else by closing the
        // window that hosts it. A form that is its own window is not closed here.
        if (AppNavigator *navigator = AppNavigator::of(form))
            navigator->pop();
        else if (QWidget *window = form->window(); window != form)
            window->close();
    });
    if (AppNavigator *navigator = AppNavigator::of(this))
        navigator->push(form);
    else
        PageDialog::open(form, this);
    return form;
}

CommonTextEditPage *CommonTextsPage::_openCreateDialog()
{
    Record empty = Record::object();
    empty["name"] = "";
    empty["text"] = "";
    return openTextDialog(empty, 0);
}

CommonTextEditPage *CommonTextsPage::_openEditDialog(int row)
{
    // Also keeps the 0 that keyAt() gives for a bad row away from openTextDialog(), where it would
    // mean a new record.
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    return openTextDialog(m_model->record(row), m_model->keyAt(row));
}

void CommonTextsPage::_copyAndPromote(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QString text = json::getString(m_model->record(row), "text");
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    ToastUtils::showInfo(T::pick("已复制到剪贴板", "Copy to clipboard success"));
    // Comes after the text was read, since the row then names another phrase: with A, B, C,
    // copying row 2 gives C, A, B, and row 2 is now B.
    m_model->moveToTop(m_model->keyAt(row));
    _save();
}

bool CommonTextsPage::closePanel()
{
    FloatingBallController &controller = FloatingBallController::instance();
    // Read before hiding, because the callers need to know whether to show the panel again.
    const bool wasOpen = controller.panelOpen();
    if (wasOpen)
        controller.setPanelOpen(false);
    return wasOpen;
}

// Tied to the dialog's destruction and to the controller, not to the page, so confirming,
// cancelling and a page that has gone meanwhile all bring the panel back.
void CommonTextsPage::reopenPanelAfter(QDialog *dialog, bool panelWasOpen)
{
    if (!panelWasOpen)
        return;
    // Both dialogs delete themselves once closed, however they are closed.
    connect(dialog, &QObject::destroyed, &FloatingBallController::instance(),
            [] { FloatingBallController::instance().setPanelOpen(true); });
}

QDialog *CommonTextsPage::_confirmDelete(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    // Taken before asking: if the phrase is at row 1 and another is prepended while the box is
    // open, the key still finds it at row 2. If the phrase is already gone, remove() does nothing.
    const quint64 key = m_model->keyAt(row);
    QPointer<CommonTextsPage> self(this);
    const bool panelWasOpen = closePanel();
    QMessageBox *box = openConfirmBox(
        window(), QStringLiteral("deleteConfirm"), T::pick("确认删除", "Confirm Delete"),
        T::pick("确定要删除这条常用文字吗？", "Are you sure you want to delete this common text?"),
        [self, key] {
            // The box is opened on the window rather than the page, so its callback has to allow
            // for the page being deleted first.
            if (!self)
                return;
            self->m_model->remove(key);
            self->_save();
        });
    reopenPanelAfter(box, panelWasOpen);
    return box;
}

void CommonTextsPage::_toggleSelect(int row)
{
    m_model->toggleSelected(m_model->keyAt(row));
}

void CommonTextsPage::_toggleMultiSelectMode()
{
    m_model->setMultiSelect(!m_model->multiSelect());
}

// Does not ask first. removeSelected() also ends multi-select, even with nothing ticked, and the
// model's signals then hide the bottom bar. The list is written once for the whole batch, not per
// phrase.
void CommonTextsPage::_deleteSelected()
{
    m_model->removeSelected();
    _save();
}

QDialog *CommonTextsPage::_clearAllDialog()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.message = T::pick("确定要清空所有常用文字吗？", "Are you sure you want to clear all common texts?");
    texts.hint = T::pick("请输入delete", "Please enter delete");
    texts.mismatchWarning = T::pick("确认词不正确", "Incorrect confirm word");
    // Not translated: the Chinese and the English hint both ask for this word.
    texts.word = QStringLiteral("delete");
    texts.confirmLabel = T::pick("确定", "Confirm");
    texts.trimInput = true;
    auto *dialog = new TypedConfirmDialog(texts, window());
    dialog->setObjectName(QStringLiteral("clearAllDialog"));
    // reopenPanelAfter() waits for the dialog to be destroyed. Without this flag a closed dialog
    // would live on as a child of the window, and the panel would stay hidden.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CommonTextsPage> self(this);
    connect(dialog, &QDialog::accepted, this, [self] {
        if (!self)
            return;
        self->m_model->clear();
        self->_save();
    });
    // closePanel() runs while the arguments are evaluated, so the panel is hidden before the
    // dialog opens.
    reopenPanelAfter(dialog, closePanel());
    dialog->open();
    return dialog;
}

} // namespace vanti::ui
