/*
 * Shows one row per prompt template and keeps the user's overrides in _customPrompts, a record
 * keyed by template key. The constructor builds the widgets and then loads the record once; after
 * that a change takes one path: a dialog closes as accepted, _customPrompts is altered, refresh()
 * rebuilds the rows from it and _save() writes the whole record. m_openDialog lets one dialog
 * exist at a time, and m_unreadable blocks editing for the life of the page when loading failed.
 */
#include "ui/ai/PromptSettingsPage.h"

#include "core/ai/templates/CustomPrompts.h"
#include "core/ai/templates/PromptTemplateKeys.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "ui/ai/PromptEditDialog.h"
#include "ui/ai/PromptResetAllDialog.h"
#include "ui/common/ListRowWidgets.h"
#include "ui/common/PageTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
constexpr int kKeyRole = Qt::UserRole + 1;
} // namespace

PromptSettingsPage::PromptSettingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("promptSettingsPage"));
    setWindowTitle(T::pick("提示词设置", "Prompt Settings"));
    PageTitleBar *bar = nullptr;
    QVBoxLayout *layout = PageTitleBar::layOutPage(this, windowTitle(), &bar);
    m_resetAllButton = bar->addAction(QStringLiteral("restore"), T::pick("重置全部提示词", "Reset All Prompts"));
    m_resetAllButton->setObjectName(QStringLiteral("resetAllButton"));

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->setVisible(false);
    layout->addWidget(m_notice);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("promptList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSpacing(2);
    layout->addWidget(m_list, 1);

    connect(m_resetAllButton, &QToolButton::clicked, this, &PromptSettingsPage::resetAll);
    // A click and an activation can both arrive for one gesture, such as a double click; the
    // second call finds m_openDialog set in editPrompt() and does nothing.
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { editPrompt(item->data(kKeyRole).toString()); });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { editPrompt(item->data(kKeyRole).toString()); });

    // _load() comes last because it touches the notice, the list and the reset button.
    _load();
}

QList<QPair<QString, QString>> PromptSettingsPage::_getAvailablePrompts() const
{
    QList<QPair<QString, QString>> prompts;
    for (const QString &key : PromptTemplateKeys::keys())
        prompts.append({key, PromptTemplates::get(key)});
    return prompts;
}

void PromptSettingsPage::_load()
{
    // The preference store is in memory: reading it takes no time worth a worker.
    const std::optional<Record> stored = CustomPrompts::load();
    _isLoading = false;
    m_unreadable = !stored.has_value();
    // A failed read leaves an empty object here, so refresh() still draws the rows, with no badge
    // on them. Saving that object would wipe the stored overrides, hence the disabled controls
    // below.
    _customPrompts = stored.value_or(Record::object());
    if (m_unreadable) {
        const QString message = T::pick("无法读取已保存的自定义提示词。为避免覆盖，已禁用编辑。",
                                        "The saved custom prompts could not be read. Editing is "
                                        "disabled so that they are not overwritten.");
        m_notice->setText(message);
        m_notice->setVisible(true);
        Notifier::instance().error(message);
    }
    m_list->setEnabled(!m_unreadable);
    m_resetAllButton->setEnabled(!m_unreadable);
    refresh();
}

// The row has no parent when it is returned; refresh() passes it to setRow() at once.
QWidget *PromptSettingsPage::makeRow(const QString &key) const
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);

    auto *emoji = new QLabel(PromptTemplateKeys::emoji(key), row);
    QFont emojiFont = emoji->font();
    emojiFont.setPixelSize(24);
    emoji->setFont(emojiFont);
    emoji->setFixedWidth(36);
    emoji->setAlignment(Qt::AlignCenter);
    layout->addWidget(emoji);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(PromptTemplateKeys::displayName(key), row);
    name->setObjectName(QStringLiteral("name"));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    name->setFont(nameFont);
    texts->addWidget(name);
    auto *description = new QLabel(PromptTemplateKeys::description(key), row);
    description->setObjectName(QStringLiteral("description"));
    description->setWordWrap(true);
    description->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(description);
    layout->addLayout(texts, 1);

    auto *badge = new QLabel(T::pick("已自定义", "Customized"), row);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setStyleSheet(QStringLiteral(
        "QLabel#badge { background: palette(highlight); color: palette(highlighted-text);"
        " border-radius: 9px; padding: 2px 8px; font-size: 11px; }"));
    // The badge follows the presence of the key alone, so _applyEdit() must erase an override that
    // equals the built-in text, not store it.
    badge->setVisible(_customPrompts.contains(toStd(key)));
    layout->addWidget(badge);

    auto *chevron = new QLabel(QStringLiteral("›"), row);
    layout->addWidget(chevron);
    return row;
}

void PromptSettingsPage::refresh()
{
    // clear() drops the current row, so its index is kept and set again; the index is -1 when
    // there was none.
    const int current = m_list->currentRow();
    m_list->clear();
    for (const auto &[key, builtIn] : _getAvailablePrompts()) {
        Q_UNUSED(builtIn);
        auto *item = new QListWidgetItem(m_list);
        item->setData(kKeyRole, key);
        item->setData(Qt::AccessibleTextRole, PromptTemplateKeys::displayName(key));
        QWidget *row = makeRow(key);
        ListRowWidgets::setRow(m_list, item, row);
    }
    if (current >= 0 && current < m_list->count())
        m_list->setCurrentRow(current);
}

void PromptSettingsPage::editPrompt(const QString &key)
{
    // The checks stand here too because this method is public and can be called while the list is
    // disabled.
    if (m_unreadable || m_openDialog || !PromptTemplateKeys::isOverridable(key))
        return;
    _editPrompt(key, PromptTemplates::get(key));
}

void PromptSettingsPage::_editPrompt(const QString &key, const QString &builtIn)
{
    auto *dialog = new PromptEditDialog(PromptTemplateKeys::displayName(key), builtIn,
                                        CustomPrompts::overrideOf(_customPrompts, key), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_openDialog = dialog;
    // open() returns at once, so key and builtIn are captured by value. WA_DeleteOnClose deletes
    // the dialog later, from the event loop, so value() can still be read here; for the same
    // reason m_openDialog is cleared by hand, or the next edit would be refused until the
    // deletion.
    connect(dialog, &QDialog::finished, this, [this, dialog, key, builtIn](int result) {
        m_openDialog = nullptr;
        if (result == QDialog::Accepted)
            _applyEdit(key, builtIn, dialog->value());
    });
    dialog->open();
}

void PromptSettingsPage::_applyEdit(const QString &key, const QString &builtIn,
                                    const std::optional<QString> &value)
{
    // The second test matters for a text of just "{{original}}": it expands to the built-in text
    // and needs no override. An empty text differs from a non-empty built-in one and is stored.
    if (!value || *value == builtIn)
        _customPrompts.erase(toStd(key));
    else
        _customPrompts[toStd(key)] = toStd(*value);
    refresh();
    // Stored even when nothing changed, as a plain Save on an untouched text does.
    _save();
}

void PromptSettingsPage::resetAll()
{
    if (m_unreadable || m_openDialog)
        return;
    auto *dialog = new PromptResetAllDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_openDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this](int result) {
        m_openDialog = nullptr;
        if (result != QDialog::Accepted)
            return;
        _customPrompts = Record::object();
        refresh();
        _save();
    });
    dialog->open();
}

void PromptSettingsPage::_save()
{
    // The result of the write arrives later, in the callback. A failure is logged and shown, but
    // the page keeps the edited record; as each save writes all of it, a later successful save
    // stores this edit too.
    afterWrite(CustomPrompts::save(_customPrompts), this, [](bool written) {
        if (written)
            return;
        qCWarning(lcAi) << "custom prompts could not be written";
        Notifier::instance().error(
            T::pick("自定义提示词保存失败", "Could not save the custom prompts"));
    });
}

} // namespace vanti::ui
