/*
 * Offers the provider presets as a list and returns the chosen record through selected(). The
 * presets are filtered once, at construction, and the list is filled from that same copy, so a row
 * number doubles as an index into m_presets. Cancel leaves selected() empty.
 */
#include "ui/apiconfig/ProviderPickerDialog.h"

#include "core/ai/ApiProvider.h"
#include "core/platform/Bilingual.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

// Keeps the order of the provider table. Without showAll, a preset whose "area" is anything but
// "cn" is dropped.
QList<Record> ProviderPickerDialog::presetsFor(bool showAll)
{
    QList<Record> out;
    for (const Record &preset : ApiProvider::providers()) {
        if (showAll || json::getString(preset, "area") == u"cn")
            out << preset;
    }
    return out;
}

ProviderPickerDialog::ProviderPickerDialog(bool showAll, QWidget *parent)
    : QDialog(parent), m_presets(presetsFor(showAll))
{
    setWindowTitle(T::pick("选择服务商", "Select Provider"));
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("providers"));
    // One item for each preset in the same order; sorting or skipping here would make choose()
    // return the wrong record.
    for (const Record &preset : std::as_const(m_presets)) {
        const QString subtitle = json::getString(preset, "apiSpec") + T::pick("API规范", "API Specification");
        auto *item = new QListWidgetItem(json::getString(preset, "name") + QLatin1Char('\n') + subtitle, m_list);
        item->setToolTip(subtitle);
    }
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(T::pick("取消", "Cancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
    resize(420, 480);
}

// An out-of-range row, such as the -1 that QListWidget::row() gives for an item it does not hold,
// is ignored and the dialog stays open.
void ProviderPickerDialog::choose(int row)
{
    if (row < 0 || row >= m_presets.size())
        return;
    m_selected = m_presets[row];
    accept();
}

} // namespace vanti::ui
