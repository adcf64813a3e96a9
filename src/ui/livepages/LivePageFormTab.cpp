/*
 * Edits the fields of a LivePage by hand, as a mirror of the form kept in LivePageEditorState. A
 * user's edit runs through writeBack(), which sends all fields to the state together; showForm()
 * goes the other way and fills the widgets from the state. The flag m_filling keeps the second
 * path from setting off the first. The owner calls showForm() when the state's form has changed
 * elsewhere and showBusy() when saving starts or ends. Copy, Clear and Save only emit signals.
 */
#include "ui/livepages/LivePageFormTab.h"

#include "core/platform/Bilingual.h"
#include "ui/common/BusyButton.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitle.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kFormColumnWidth = 760;

// Adds a heading and a field below it to the form. The field belongs to the parent widget, so the
// returned pointer is valid as long as the column lives. The last argument is the object name, not
// a visible text.
QLineEdit *lineField(QVBoxLayout *form, QWidget *parent, const QString &label, const QString &hint,
                     const char *name)
{
    form->addWidget(makeBoldLabel(label, parent));
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(hint);
    form->addWidget(field);
    return field;
}

// The counterpart of lineField() for longer text. The label is used twice, as the heading and as
// the title of the full-window editor.
TextareaWithFullScreen *textArea(QVBoxLayout *form, QWidget *parent, const QString &label,
                                 const QString &hint, int lines, const char *name)
{
    form->addWidget(makeBoldLabel(label, parent));
    auto *area = new TextareaWithFullScreen(parent);
    area->setObjectName(QString::fromLatin1(name));
    area->setLabel(label);
    area->setHint(hint);
    // The heading above names the field; the full-window editor keeps the label as its title.
    area->setDecoration(QString(), hint);
    area->setMaxLines(lines);
    form->addWidget(area);
    return area;
}

} // namespace

// The rows appear in the order in which they are added here. The state is held by reference and
// must outlive the tab.
LivePageFormTab::LivePageFormTab(LivePageEditorState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("livePageFormTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *form = addFormColumn(this, outer, kFormColumnWidth);
    form->setContentsMargins(16, 12, 16, 16);
    form->setSpacing(6);
    QWidget *column = form->parentWidget();

    m_name = lineField(form, column, T::pick("名称 *", "Name *"),
                       T::pick("例如：状态面板", "Example: Status Panel"), "nameField");
    m_slug = lineField(form, column, QStringLiteral("Slug *"),
                       T::pick("例如：status-panel", "Example: status-panel"), "slugField");
    // Only tells the user the rule; the slug goes to the state as it was typed.
    auto *slugHelp = new QLabel(T::pick("仅包含小写字母、数字、下划线、连字符",
                                        "Only lowercase letters, digits, underscores, and hyphens"),
                                column);
    slugHelp->setObjectName(QStringLiteral("slugHelp"));
    QPalette muted = slugHelp->palette();
    muted.setColor(QPalette::WindowText, ShellTheme::scheme().onSurfaceVariant);
    slugHelp->setPalette(muted);
    form->addWidget(slugHelp);
    m_icon = lineField(form, column, T::pick("图标 (emoji)", "Icon (emoji)"),
                       T::pick("例如：📊", "Example: 📊"), "iconField");

    auto *switchRow = new QHBoxLayout;
    switchRow->addWidget(new QLabel(T::pick("在卡片上显示图标", "Show icon on card"), column), 1);
    m_showIcon = new ToggleSwitch(column);
    m_showIcon->setObjectName(QStringLiteral("showIconSwitch"));
    // Set before the signal is connected, and replaced by the state's value when showForm() runs
    // at the end.
    m_showIcon->setChecked(true);
    switchRow->addWidget(m_showIcon);
    form->addLayout(switchRow);

    m_html = textArea(form, column, T::pick("HTML 代码 *", "HTML Code *"),
                      T::pick("完整的 HTML 代码...", "Full HTML code..."), 10, "htmlField");
    m_dataDefine = textArea(form, column, T::pick("数据定义 (JSON Schema)", "Data Define (JSON Schema)"),
                            T::pick("定义需要的数据结构...", "Define the required data structure..."),
                            5, "dataDefineField");
    m_dataDemo = textArea(form, column, T::pick("样本数据 (JSON)", "Sample Data (JSON)"),
                          T::pick("用于预览的样本 JSON 数据...", "Sample JSON data for preview..."), 5,
                          "dataDemoField");
    m_copy = new QPushButton(ShellTheme::icon(QStringLiteral("copy")), T::pick("复制", "Copy"), column);
    m_copy->setObjectName(QStringLiteral("copyTagButton"));
    auto *copyRow = new QHBoxLayout;
    copyRow->addWidget(m_copy);
    copyRow->addStretch(1);
    form->addLayout(copyRow);
    m_note = textArea(form, column, T::pick("备注", "Note"),
                      T::pick("关于这个 LivePage 的说明...", "Description about this LivePage..."), 3,
                      "noteField");

    form->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    m_clear = new QPushButton(ShellTheme::icon(QStringLiteral("clear")), T::pick("清空所有", "Clear all"),
                              column);
    m_clear->setObjectName(QStringLiteral("clearAllButton"));
    m_save = new QPushButton(ShellTheme::icon(QStringLiteral("check_circle"), ShellTheme::scheme().onPrimary), T::pick("保存", "Save"),
                             column);
    m_save->setObjectName(QStringLiteral("formSaveButton"));
    m_save->setProperty("primary", true);
    // The stretch factors share the row 1 to 2, so Save gets about twice the width of Clear.
    buttons->addWidget(m_clear, 1);
    buttons->addWidget(m_save, 2);
    form->addLayout(buttons);
    form->addStretch(1);

    // QLineEdit emits textEdited for the user's typing only, not for setText().
    for (QLineEdit *field : {m_name, m_slug, m_icon})
        connect(field, &QLineEdit::textEdited, this, &LivePageFormTab::writeBack);
    for (TextareaWithFullScreen *area : {m_html, m_dataDefine, m_dataDemo, m_note})
        connect(area, &TextareaWithFullScreen::textEdited, this, &LivePageFormTab::writeBack);
    connect(m_showIcon, &ToggleSwitch::toggled, this, &LivePageFormTab::writeBack);
    connect(m_copy, &QPushButton::clicked, this, &LivePageFormTab::copyRequested);
    connect(m_clear, &QPushButton::clicked, this, &LivePageFormTab::clearRequested);
    connect(m_save, &QPushButton::clicked, this, &LivePageFormTab::saveRequested);
    // Last, because it writes to every field, so all of them must have been created.
    showForm();
}

// Builds a fresh form from all eight widgets, whichever of them was edited. A member added to the
// form needs a line here and one in showForm(); without the first, each edit would reset it to its
// default.
void LivePageFormTab::writeBack()
{
    // While showForm() runs, the widgets hold a mix of new and old values that must not reach the
    // state.
    if (m_filling)
        return;
    LivePageEditorState::Form form;
    form.name = m_name->text();
    form.slug = m_slug->text();
    form.icon = m_icon->text();
    form.showIcon = m_showIcon->isChecked();
    form.htmlCode = m_html->text();
    form.dataDefine = m_dataDefine->text();
    form.dataDemo = m_dataDemo->text();
    form.note = m_note->text();
    m_state.setForm(form);
}

// Fills the widgets one by one under the guard. Without it, a signal sent while the name is
// already new and the slug still old would store that mix in the state. As form may refer to the
// state's own copy, the remaining lines would then read the old values back and the new ones would
// be lost.
void LivePageFormTab::showForm()
{
    m_filling = true;
    const LivePageEditorState::Form &form = m_state.form();
    m_name->setText(form.name);
    m_slug->setText(form.slug);
    m_icon->setText(form.icon);
    m_showIcon->setChecked(form.showIcon);
    m_html->setText(form.htmlCode);
    m_dataDefine->setText(form.dataDefine);
    m_dataDemo->setText(form.dataDemo);
    m_note->setText(form.note);
    // Reset only after the last field. If it stayed set, later edits by the user would be ignored.
    m_filling = false;
}

// Only Clear and Save react to saving; the fields and Copy stay usable, so the form can still
// change while a save runs. The constructor does not call this, unlike showForm().
void LivePageFormTab::showBusy()
{
    const bool saving = m_state.isSaving();
    m_clear->setEnabled(!saving);
    BusyButton::setBusy(m_save, saving, T::pick("保存中...", "Saving..."));
}

} // namespace vanti::ui
