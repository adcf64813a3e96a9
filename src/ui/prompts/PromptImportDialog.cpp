/*
 * Builds the form shown before an import and reads the answer back out of its widgets. The
 * constructor creates the widgets from top to bottom and wires the button box to accept() and
 * reject(). mode() and group() look at the live radio buttons and text field, so no second copy of
 * the choice has to be kept in step. Both also answer after a cancel, so the caller must check the
 * dialog's result before using them.
 */
#include "ui/prompts/PromptImportDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vanti::ui {

PromptImportDialog::PromptImportDialog(qsizetype promptCount, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("promptImportDialog"));
    setWindowTitle(T::pick("导入提示词", "Import Prompts"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(8);

    auto *count = new QLabel(T::pick("提示词数量: ", "Prompt count: ") +
                                 QString::number(promptCount),
                             this);
    count->setObjectName(QStringLiteral("countLabel"));
    QFont bold = count->font();
    bold.setBold(true);
    count->setFont(bold);
    layout->addWidget(count);
    layout->addSpacing(4);
    layout->addWidget(new QLabel(T::pick("请选择导入方式:", "Select import method:"), this));

    // Keeps the three choices exclusive. No ids are assigned, so mode() asks the buttons
    // themselves.
    auto *modes = new QButtonGroup(this);
    // Each call appends to the layout at once, so the order of the three calls is the order on
    // screen.
    const auto addMode = [&](const QString &label, const char *name) {
        auto *button = new QRadioButton(label, this);
        button->setObjectName(QLatin1String(name));
        modes->addButton(button);
        layout->addWidget(button);
        return button;
    };
    m_merge = addMode(T::pick("合并添加", "Merge Add"), "mergeMode");
    m_addNew = addMode(T::pick("全新添加", "Add brand new"), "addNewMode");
    m_replace = addMode(T::pick("替换全部", "Replace All"), "replaceMode");
    // One choice is set from the start, so an import without touching the buttons still has a
    // mode.
    m_merge->setChecked(true);
    layout->addSpacing(8);

    auto *groupLabel = new QLabel(T::pick("指定分组（可选）", "Specify Group (Optional)"), this);
    layout->addWidget(groupLabel);
    m_group = new QLineEdit(this);
    m_group->setObjectName(QStringLiteral("groupField"));
    m_group->setPlaceholderText(T::pick("留空则保持原分组", "Leave empty to keep original group"));
    // Ties the label to the field, which also gives the field its name for assistive tools.
    groupLabel->setBuddy(m_group);
    layout->addWidget(m_group);
    auto *explain = new QLabel(T::pick("如果填写，所有导入的提示词将被分到该分组",
                                       "If filled, all imported prompts will be grouped into this "
                                       "group"),
                               this);
    explain->setWordWrap(true);
    explain->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    QFont small = explain->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    explain->setFont(small);
    layout->addWidget(explain);
    layout->addSpacing(8);

    // The role given to a button decides both its place in the platform's button order and the
    // signal it raises, not the order of the addButton() calls.
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_import = buttons->addButton(T::pick("导入", "Import"), QDialogButtonBox::AcceptRole);
    m_import->setObjectName(QStringLiteral("importButton"));
    m_import->setProperty("primary", true);
    // Enter pressed in the group field imports as well.
    m_import->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Merge is the fallback and is not tested for itself, so a new mode needs its own check here or it
// would be read as Merge.
PromptImportDialog::Mode PromptImportDialog::mode() const
{
    if (m_addNew->isChecked())
        return Mode::AddNew;
    if (m_replace->isChecked())
        return Mode::Replace;
    return Mode::Merge;
}

// A field holding only spaces counts as empty, which means the prompts keep their groups.
QString PromptImportDialog::group() const
{
    return m_group->text().trimmed();
}

// The switch has no default, so compilers can warn when a mode is added. The nullptr is reached
// only by a value outside the three.
QRadioButton *PromptImportDialog::modeButton(Mode mode) const
{
    switch (mode) {
    case Mode::Merge:
        return m_merge;
    case Mode::AddNew:
        return m_addNew;
    case Mode::Replace:
        return m_replace;
    }
    return nullptr;
}

} // namespace vanti::ui
