/*
 * Shows the stored masks and changes them along a single path: each action edits a copy of m_masks
 * and hands it to commit(), which starts the write, takes the copy over and refreshes the cards.
 * If the write turns out later to have failed, the earlier list is put back and announced in the
 * same way. Forms and confirmations stay open while the list may change, so edit and delete
 * remember the record they were opened for and look up its place again before acting. When the
 * list cannot be read at the start, m_readOnly blocks every change.
 */
#include "ui/prompts/MaskSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceRollback.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/MaskConfigList.h"
#include "core/storage/StorageService.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/prompts/MaskConfigDialog.h"
#include "ui/prompts/MaskListView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

const QString kMaskConfigsKey = QStringLiteral("mask_configs");
constexpr int kMaskColumnWidth = 760;

// Where a mask that a dialog was opened for lies now: its old place while it is still there,
// else wherever the same mask went; -1 when it is gone.
int maskPlace(const QList<Record> &masks, int index, const Record &mask)
{
    // The remembered place is tried first, so that of two identical masks the chosen one is taken.
    // If B was opened at 1 in [A, B] and A has been removed since, the search finds B at 0. Whole
    // records are compared: a mask with any field changed in the meantime counts as gone.
    if (index >= 0 && index < masks.size() && masks.at(index) == mask)
        return index;
    return int(masks.indexOf(mask));
}

} // namespace

MaskSettingsPage::MaskSettingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MaskSettingsPage"));
    QVBoxLayout *content =
        PageTitleBar::layOutPage(this, T::pick("面具列表", "Mask List"), &m_titleBar);
    m_add = m_titleBar->addAction(QStringLiteral("add"), T::pick("添加面具", "Add Mask"));
    m_add->setObjectName(QStringLiteral("addButton"));
    connect(m_add, &QToolButton::clicked, this, [this] { _handleAddMask(); });

    m_stack = new QStackedWidget(this);
    m_empty = cardlist::emptyText(QString(), m_stack);
    m_empty->setContentsMargins(24, 0, 24, 48);
    // The text must be added before the list page, because refresh() chooses between them by
    // index, 0 and 1.
    m_stack->addWidget(m_empty);

    // The cards keep a readable width on a wide window.
    auto *listPage = new QWidget(m_stack);
    auto *centre = new QHBoxLayout(listPage);
    centre->setContentsMargins(0, 0, 0, 0);
    m_list = new MaskListView(listPage);
    m_list->setMaximumWidth(kMaskColumnWidth);
    centre->addWidget(m_list);
    m_stack->addWidget(listPage);
    content->addWidget(m_stack, 1);

    connect(m_list, &MaskListView::toggleActiveRequested, this, &MaskSettingsPage::_toggleActive);
    connect(m_list, &MaskListView::editRequested, this, [this](int row) { _handleEditMask(row); });
    connect(m_list, &MaskListView::deleteRequested, this, [this](int row) { confirmDelete(row); });

    // Comes last because it enables the add button, sets up the list and fills the stack, all of
    // which must exist by then.
    _initStorageService();
}

// Defined here, where StorageService is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
MaskSettingsPage::~MaskSettingsPage() = default;

void MaskSettingsPage::_initStorageService()
{
    _storageService = std::make_unique<StorageService>();
    try {
        m_masks = _storageService->getMaskConfigs();
    } catch (const std::exception &e) {
        // Writing anything now would replace the list the user cannot see: stay read-only.
        const QString error = QString::fromUtf8(e.what());
        qCWarning(lcUi) << "The stored masks cannot be read:" << error;
        m_readOnly = true;
        m_masks.clear();
        ToastUtils::showError(T::pick("读取面具列表失败: ", "Failed to read the mask list: ") +
                              error);
    }
    m_add->setEnabled(!m_readOnly);
    m_list->setReadOnly(m_readOnly);
    refresh();
}

void MaskSettingsPage::refresh()
{
    m_list->masksModel()->setMasks(m_masks);
    if (m_readOnly) {
        m_empty->setText(T::pick("已保存的面具列表无法读取，此页面暂时只读。",
                                 "The stored mask list cannot be read; this page is read-only."));
    } else {
        m_empty->setText(T::pick(
            "面具是聊天时用户对自己的设定，可点击右上角添加",
            "Mask is the user's setting in chat, you can click the top right corner to add"));
    }
    // A read-only page has an empty list, so it always shows the text and never the cards.
    m_stack->setCurrentIndex(m_masks.isEmpty() ? 0 : 1);
}

// True means that the write was started and the page already shows `next`, not that the list has
// been stored. A failure that arrives later is handled by the callback at the end.
bool MaskSettingsPage::commit(const QList<Record> &next)
{
    if (m_readOnly)
        return false;
    PreferenceStore &prefs = _storageService->prefs();
    // A refused write leaves the new text in the store's memory: the list held before goes
    // back, so that nothing later persists a change the user was told had failed.
    std::optional<QList<Record>> previous;
    // Stays unset when no list was ever stored, which keeps "nothing stored" apart from "an empty
    // list stored" on the way back.
    if (prefs.contains(kMaskConfigsKey))
        previous = m_masks;
    QFuture<bool> written;
    try {
        // The restore may come after the page is gone: it writes through a storage of its own.
        written = writeOrRestore(prefs, kMaskConfigsKey, previous, next,
                                 [](const QList<Record> &masks) {
                                     return StorageService().saveMaskConfigs(masks);
                                 });
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "The masks could not be stored:" << e.what();
        ToastUtils::showError(T::pick("保存面具失败: ", "Failed to save the masks: ") +
                              QString::fromUtf8(e.what()));
        return false;
    }
    // Taken over before afterWrite() is called, so that this assignment can never overwrite a list
    // the callback has put back.
    m_masks = next;
    refresh();
    Q_EMIT masksChanged();
    // The page follows the list back (the failure itself is told by the storage).
    afterWrite(written, this, [this, previous](bool ok) {
        if (ok)
            return;
        qCWarning(lcUi) << "The masks could not be stored";
        // The callback holds its own copy of the earlier list; if none was stored, the page goes
        // back to an empty one.
        m_masks = previous.value_or(QList<Record>());
        refresh();
        Q_EMIT masksChanged();
    });
    return true;
}

void MaskSettingsPage::_toggleActive(int index)
{
    if (m_readOnly || index < 0 || index >= m_masks.size())
        return;
    // Only a copy is edited: commit() still needs the old list in m_masks, and a refused change
    // leaves the page as it was.
    QList<Record> next = m_masks;
    MaskConfigList::selectAt(next, index);
    commit(next);
}

MaskConfigDialog *MaskSettingsPage::_handleAddMask()
{
    if (m_readOnly)
        return nullptr;
    // The form keeps this callback as a plain function, which does not end with the page as a
    // connection would. The guarded pointer turns null once the page is destroyed, and the
    // callback then does nothing.
    QPointer<MaskSettingsPage> self(this);
    return MaskConfigDialog::open(this, std::nullopt, [self](const Record &mask) {
        if (!self || self->m_readOnly)
            return;
        QList<Record> next = self->m_masks;
        MaskConfigList::add(next, mask);
        self->commit(next);
    });
}

MaskConfigDialog *MaskSettingsPage::_handleEditMask(int index)
{
    if (m_readOnly || index < 0 || index >= m_masks.size())
        return nullptr;
    QPointer<MaskSettingsPage> self(this);
    // A copy, not a reference: each commit replaces m_masks while the form is open.
    const Record old = m_masks.at(index);
    return MaskConfigDialog::open(this, old, [self, index, old](const Record &edited) {
        if (!self || self->m_readOnly)
            return;
        const int at = maskPlace(self->m_masks, index, old);
        if (at < 0) {
            qCWarning(lcUi) << "The edited mask is no longer listed; the edit is dropped";
            return;
        }
        QList<Record> next = self->m_masks;
        MaskConfigList::replaceAt(next, at, edited);
        self->commit(next);
    });
}

TypedConfirmDialog *MaskSettingsPage::confirmDelete(int index)
{
    if (m_readOnly || index < 0 || index >= m_masks.size())
        return nullptr;
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.instruction =
        T::pick("请输入\"delete\"以确认删除：", "Please enter \"delete\" to confirm deletion:");
    texts.hint = T::pick("请输入delete", "Please enter delete");
    texts.mismatchWarning = T::pick("输入不匹配", "Input mismatch");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("maskDeleteConfirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const Record mask = m_masks.at(index);
    // With the page as context the connection ends when the page is destroyed, so no guarded
    // pointer is needed here. Place and read-only state are checked again, as both may have
    // changed since the dialog opened.
    connect(dialog, &QDialog::accepted, this, [this, index, mask] {
        const int at = maskPlace(m_masks, index, mask);
        if (at < 0 || m_readOnly)
            return;
        QList<Record> next = m_masks;
        MaskConfigList::removeAt(next, at);
        commit(next);
    });
    // open() returns at once, so the removal has to hang on accepted(); closing the dialog in
    // another way removes nothing.
    dialog->open();
    return dialog;
}

} // namespace vanti::ui
