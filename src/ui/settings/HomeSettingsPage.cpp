/*
 * Edits the ordered list of API addresses. m_entries is the working copy and the list widget
 * merely displays it: a change goes into m_entries, is written by _saveSettings() and is then
 * shown by rebuildList(). The buttons in a row remember their index, so the rows have to be made
 * again after each change. If the stored list cannot be read, m_unreadable blocks every change and
 * write, which keeps the stored text from being replaced by an empty list.
 */
#include "ui/settings/HomeSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/roles/hub/HomeApiUrls.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/ListRowWidgets.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/settings/SettingsStore.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vanti::ui {

namespace {

// Reports the drop of an internal move as (from, to) instead of moving items itself.
class ReorderList : public QListWidget
{
public:
    std::function<void(int, int)> onMove;
    using QListWidget::QListWidget;

protected:
    // The base class does move the item. The row of the current item is read before and after
    // that, and the difference tells what was dragged where; a drop on the same row, or one
    // without a current row, reports nothing.
    void dropEvent(QDropEvent *event) override
    {
        const int from = currentRow();
        QListWidget::dropEvent(event);
        const int landed = currentRow();
        // The target is counted with the dragged item still in its old place, so a move down needs
        // one more. In a list of three, dragging row 0 to the end lands on row 2 and reports (0,
        // 3); dragging row 2 to the top reports (2, 0).
        if (onMove && from >= 0 && landed >= 0 && landed != from)
            onMove(from, landed > from ? landed + 1 : landed);
    }
};

qint64 nowMs()
{
    return Clock::nowMs();
}

} // namespace

HomeSettingsPage::HomeSettingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HomeSettingsPage"));
    setWindowTitle(T::pick("发现页设置", "Discover Page Settings"));
    QVBoxLayout *layout = PageTitleBar::layOutPage(this, windowTitle());
    auto *header = new QHBoxLayout;
    auto *heading = new QLabel(T::pick("API地址设置", "API URL Settings"), this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    header->addWidget(heading, 1);
    m_addButton = new QPushButton(ShellTheme::icon(QStringLiteral("add")), T::pick("添加API地址", "Add API URL"), this);
    m_addButton->setObjectName(QStringLiteral("addUrlButton"));
    connect(m_addButton, &QPushButton::clicked, this, &HomeSettingsPage::showAddDialog);
    header->addWidget(m_addButton);
    layout->addLayout(header);
    auto *hint = new QLabel(T::pick("按顺序从上到下获取数据，ID相同的角色卡片将被后面的覆盖",
                                    "Get data in order from top to bottom, cards with the same ID "
                                    "will be overwritten by the ones below"),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    layout->addWidget(hint);

    auto *list = new ReorderList(this);
    list->onMove = [this](int from, int to) { moveEntry(from, to); };
    m_list = list;
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSpacing(4);
    layout->addWidget(m_list, 1);
    // Has to come last: loading fills m_list, and a failure disables m_addButton.
    _loadSettings();
}

// If load() throws, m_entries stays empty and the page shows an empty list with adding disabled.
// Nothing here clears m_unreadable again, so the page stays read-only for as long as it exists.
void HomeSettingsPage::_loadSettings()
{
    m_entries.clear();
    try {
        m_entries = hub::HomeApiUrls::load(SettingsStore().getHomeApiUrls(), nowMs());
    } catch (const VantiError &e) {
        m_unreadable = true;
        m_addButton->setEnabled(false);
        ErrorHooks::handleUncaught(e.message());
    }
    rebuildList();
}

// Writes the whole list each time. A success is announced only while the page is visible, whereas
// a failure is always told.
void HomeSettingsPage::_saveSettings()
{
    if (m_unreadable)
        return;
    afterWrite(SettingsStore().saveHomeApiUrls(hub::HomeApiUrls::encode(m_entries)), this, [this](bool written) {
        // Never report a refused write as saved.
        if (!written)
            ToastUtils::showError(T::pick("保存设置失败", "Saving the settings failed"));
        else if (isVisible())
            ToastUtils::showInfo(T::pick("设置已保存", "Settings saved"));
    });
}

void HomeSettingsPage::rebuildList()
{
    m_list->clear();
    for (int i = 0; i < m_entries.size(); ++i) {
        auto *item = new QListWidgetItem(m_list);
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 4, 8, 4);
        auto *handle = new QLabel(QStringLiteral("≡"), row);
        handle->setToolTip(T::pick("拖动以排序", "Drag to reorder"));
        h->addWidget(handle);
        auto *url = new QLabel(json::getString(m_entries[i], "url"), row);
        // Addresses are typed by the user; plain text keeps QLabel from treating one that looks
        // like markup as rich text.
        url->setTextFormat(Qt::PlainText);
        h->addWidget(url, 1);
        auto *edit = new QToolButton(row);
        edit->setObjectName(QStringLiteral("editUrlButton"));
        edit->setText(T::pick("编辑", "Edit"));
        edit->setEnabled(!m_unreadable);
        // The index is fixed when the row is built and holds only until m_entries changes order or
        // length.
        connect(edit, &QToolButton::clicked, this, [this, i] { showEditDialog(i); });
        auto *del = new QToolButton(row);
        del->setObjectName(QStringLiteral("deleteUrlButton"));
        del->setText(T::pick("删除", "Delete"));
        del->setEnabled(!m_unreadable);
        connect(del, &QToolButton::clicked, this, [this, i] {
            if (confirmDelete())
                removeApiUrl(i);
        });
        h->addWidget(edit);
        h->addWidget(del);
        ListRowWidgets::setRow(m_list, item, row);
    }
}

// Returns the warning for the dialog to show; a non-empty one means that nothing was added.
QString HomeSettingsPage::addUrl(const QString &typed)
{
    const auto checked = hub::HomeApiUrls::validate(typed);
    if (!checked.warning.isEmpty() || m_unreadable)
        return checked.warning;
    // Ids are creation milliseconds and must stay unique: two adds within one millisecond (or a
    // clock set back) take the next free value.
    qint64 id = nowMs();
    // Ids are stored as text, so the candidate is compared in its text form.
    const auto taken = [this](qint64 candidate) {
        const QString text = QString::number(candidate);
        return std::any_of(m_entries.cbegin(), m_entries.cend(),
                           [&](const Record &e) { return json::getString(e, "id") == text; });
    };
    // With 1000 and 1001 taken and a clock at 1000, the new id becomes 1002.
    while (taken(id))
        ++id;
    // The size is taken before the append, so it equals the index of the new entry: 2 when two
    // entries exist.
    m_entries.append(hub::HomeApiUrls::makeEntry(checked.url, id, int(m_entries.size())));
    _saveSettings();
    rebuildList();
    return {};
}

// Only the address is replaced; the entry keeps its id and its place. An index outside the list
// changes nothing.
QString HomeSettingsPage::editUrl(int index, const QString &typed)
{
    const auto checked = hub::HomeApiUrls::validate(typed);
    if (!checked.warning.isEmpty() || m_unreadable || index < 0 || index >= m_entries.size())
        return checked.warning;
    m_entries[index]["url"] = checked.url.toStdString();
    _saveSettings();
    rebuildList();
    return {};
}

void HomeSettingsPage::moveEntry(int from, int to)
{
    if (m_unreadable)
        return;
    hub::HomeApiUrls::move(m_entries, from, to);
    _saveSettings();
    // This runs inside the list's own drop event. Clearing the rows right here would remove items
    // the drag is still working with, so the rebuild waits for the event loop.
    QMetaObject::invokeMethod(this, &HomeSettingsPage::rebuildList, Qt::QueuedConnection);
}

// Later entries move up by one: after row 1 of three is removed, the former row 2 is entry 1. The
// rebuild gives the buttons their new indexes.
void HomeSettingsPage::removeApiUrl(int index)
{
    if (m_unreadable || index < 0 || index >= m_entries.size())
        return;
    m_entries.removeAt(index);
    _saveSettings();
    rebuildList();
}

// Shared by adding and editing; `apply` does the work and answers with a warning or an empty
// string. Returns true once the dialog is accepted.
bool HomeSettingsPage::showUrlDialog(const QString &title, const QString &action,
                                     const QString &initial,
                                     const std::function<QString(const QString &)> &apply)
{
    QDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setMinimumWidth(420);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(T::pick("API地址", "API URL"), &dialog));
    auto *field = new QLineEdit(initial, &dialog);
    layout->addWidget(field);
    auto *scan = new QPushButton(T::pick("扫描二维码", "Scan QR Code"), &dialog);
    scan->setEnabled(false);
    scan->setToolTip(T::pick("扫码功能尚不可用", "Scanning is not available yet"));
    layout->addWidget(scan, 0, Qt::AlignLeft);
    auto *buttons = new QDialogButtonBox(&dialog);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    // The accepted signal of the button box is not connected, so this button closes the dialog
    // only through the handler below.
    auto *ok = buttons->addButton(action, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Capturing by reference works because exec() does not return before the dialog is closed. A
    // warning leaves the dialog open with the typed text, ready for another try.
    connect(ok, &QPushButton::clicked, &dialog, [&] {
        const QString warning = apply(field->text());
        if (warning.isEmpty())
            dialog.accept();
        else
            ToastUtils::showWarning(warning);
    });
    layout->addWidget(buttons);
    field->setFocus();
    return dialog.exec() == QDialog::Accepted;
}

void HomeSettingsPage::showAddDialog()
{
    showUrlDialog(T::pick("添加API地址", "Add API URL"), T::pick("添加", "Add"), {},
                  [this](const QString &t) { return addUrl(t); });
}

void HomeSettingsPage::showEditDialog(int index)
{
    // Checked before the entry is read for the initial text; editUrl() checks the index again when
    // the change is applied.
    if (index < 0 || index >= m_entries.size())
        return;
    showUrlDialog(T::pick("编辑API地址", "Edit API URL"), T::pick("保存", "Save"),
                  json::getString(m_entries[index], "url"),
                  [this, index](const QString &t) { return editUrl(index, t); });
}

// Blocks until the dialog is closed. Any result other than Accepted leaves the entry in place.
bool HomeSettingsPage::confirmDelete()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.message = T::pick("确定要删除这个API地址吗？", "Are you sure you want to delete this API URL?");
    texts.instruction = T::pick("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    texts.hint = texts.instruction;
    texts.mismatchWarning = T::pick("输入的确认词不正确", "The input confirmation word is incorrect");
    texts.trimInput = true;
    TypedConfirmDialog dialog(texts, this);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace vanti::ui
