/*
 * Edits an optional override of a built-in prompt and leaves the outcome in m_value when the user
 * saves. The editor starts from the override, or from the built-in text if there is none, and each
 * edit runs through _onTextChanged, which updates the clear button and the preview. Clear, reset
 * and typing all just change the editor's text, so that one handler keeps the rest in step. Saving
 * turns text equal to the built-in prompt into "no override" and expands the template in anything
 * else.
 */
#include "ui/ai/PromptEditDialog.h"

#include "core/ai/templates/CustomPrompts.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Notifier.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

// The order matters at the end: the starting text is set before textChanged is connected, so
// _onTextChanged is called once by hand to bring the clear button and the preview in line with it.
// A starting text that already holds the marker thus shows its preview at once.
PromptEditDialog::PromptEditDialog(const QString &title, const QString &defaultPrompt,
                                   const std::optional<QString> &currentPrompt, QWidget *parent)
    : QDialog(parent), m_defaultPrompt(defaultPrompt), m_currentPrompt(currentPrompt)
{
    setObjectName(QStringLiteral("promptEditDialog"));
    setWindowTitle(title);
    setModal(true);
    resize(820, 720);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The bar: back (no result), title, Reset, Save.
    auto *bar = new PageTitleBar(title, this);
    QToolButton *resetButton = bar->addAction(QStringLiteral("refresh"), T::pick("重置", "Reset"));
    resetButton->setObjectName(QStringLiteral("resetButton"));
    QPushButton *saveButton = bar->addTextAction(T::pick("保存", "Save"));
    saveButton->setObjectName(QStringLiteral("saveButton"));
    outer->addWidget(bar);
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(16, 4, 16, 16);
    outer->addLayout(layout, 1);

    // The built-in text, folded at first.
    m_defaultToggle = new QToolButton(this);
    m_defaultToggle->setObjectName(QStringLiteral("defaultToggle"));
    m_defaultToggle->setText(T::pick("查看默认提示词", "View Default Prompt"));
    m_defaultToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_defaultToggle->setCheckable(true);
    m_defaultToggle->setAutoRaise(true);
    // The right-pointing icon and the hidden section below must match the toggle's unchecked
    // state, since _setDefaultExpanded runs only when that state changes.
    m_defaultToggle->setIcon(ShellTheme::icon(QStringLiteral("chevron-right")));
    layout->addWidget(m_defaultToggle);

    m_defaultSection = new QWidget(this);
    auto *defaultLayout = new QVBoxLayout(m_defaultSection);
    defaultLayout->setContentsMargins(0, 0, 0, 0);
    auto *defaultText = new QPlainTextEdit(m_defaultSection);
    defaultText->setObjectName(QStringLiteral("defaultText"));
    defaultText->setReadOnly(true);
    defaultText->setPlainText(m_defaultPrompt);
    defaultText->setStyleSheet(QStringLiteral("QPlainTextEdit#defaultText { border: 1px solid %1;"
                                              " border-radius: 8px; }")
                                   .arg(ShellTheme::scheme().outlineVariant.name()));
    defaultText->setMinimumHeight(160);
    defaultLayout->addWidget(defaultText);
    auto *copyRow = new QHBoxLayout;
    copyRow->addStretch(1);
    auto *copyButton = new QToolButton(m_defaultSection);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    copyButton->setText(T::pick("复制", "Copy"));
    copyButton->setIcon(ShellTheme::icon(QStringLiteral("copy")));
    copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copyRow->addWidget(copyButton);
    defaultLayout->addLayout(copyRow);
    layout->addWidget(m_defaultSection);
    m_defaultSection->setVisible(false);

    // The override being edited.
    auto *customRow = new QHBoxLayout;
    customRow->addWidget(makeBoldLabel(T::pick("自定义提示词", "Custom Prompt"), this), 1);
    m_clearButton = new QToolButton(this);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setIcon(ShellTheme::icon(QStringLiteral("clear")));
    m_clearButton->setToolTip(T::pick("恢复原文", "Back to the starting text"));
    m_clearButton->setAutoRaise(true);
    m_clearButton->setVisible(false);
    customRow->addWidget(m_clearButton);
    layout->addLayout(customRow);

    // The shared text area: its full-window editor has the insert buttons for the template
    // variables ("{{user}}", "{{char}}", "{{original}}").
    m_area = new TextareaWithFullScreen(this);
    m_area->setObjectName(QStringLiteral("customArea"));
    m_area->setLabel(T::pick("自定义提示词", "Custom Prompt"));
    m_area->setHint(T::pick("请输入自定义提示词", "Please enter custom prompt"));
    // The label stands above in the row with the clear button.
    m_area->setDecoration(QString(), T::pick("请输入自定义提示词", "Please enter custom prompt"));
    // The field belongs to the shared text area; this pointer is kept because reading, replacing
    // and watching the text all go through it. It is valid as long as the area is.
    _controller = m_area->field();
    _controller->setObjectName(QStringLiteral("customEdit"));
    // A fixed height leaves the spare room to the preview, which is added with a stretch of 1.
    _controller->setFixedHeight(300);
    m_area->setText(startingText());
    layout->addWidget(m_area);

    // The expansion of "{{original}}", shown while the text holds the marker.
    m_previewSection = new QWidget(this);
    m_previewSection->setObjectName(QStringLiteral("previewSection"));
    auto *previewLayout = new QVBoxLayout(m_previewSection);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(makeBoldLabel(T::pick("预览:", "Preview:"), m_previewSection));
    m_preview = new QPlainTextEdit(m_previewSection);
    m_preview->setObjectName(QStringLiteral("previewText"));
    m_preview->setReadOnly(true);
    m_preview->setStyleSheet(QStringLiteral(
        "QPlainTextEdit#previewText { border: 1px solid #90caf9; border-radius: 8px; }"));
    previewLayout->addWidget(m_preview);
    layout->addWidget(m_previewSection, 1);
    m_previewSection->setVisible(false);
    layout->addStretch(0);

    connect(m_defaultToggle, &QToolButton::toggled, this, &PromptEditDialog::_setDefaultExpanded);
    connect(copyButton, &QToolButton::clicked, this, &PromptEditDialog::_copyDefault);
    // setPlainText emits textChanged, so the button hides itself once the starting text is back.
    // It also discards the editor's undo history, so the replaced text cannot be brought back with
    // undo.
    connect(m_clearButton, &QToolButton::clicked, this,
            [this] { _controller->setPlainText(startingText()); });
    connect(resetButton, &QToolButton::clicked, this, &PromptEditDialog::_confirmReset);
    connect(saveButton, &QPushButton::clicked, this, &PromptEditDialog::_save);
    connect(_controller, &QPlainTextEdit::textChanged, this, &PromptEditDialog::_onTextChanged);
    _onTextChanged();
    _controller->setFocus();
}

QString PromptEditDialog::text() const
{
    return _controller->toPlainText();
}

// The baseline for both the clear button and the modified flag. An override that is present but
// empty is used as it is; only a missing one falls back to the built-in prompt.
QString PromptEditDialog::startingText() const
{
    return m_currentPrompt.value_or(m_defaultPrompt);
}

// Expands against the built-in prompt, even when an override was being edited. The preview and
// _save share it, so what the preview shows is what gets saved.
QString PromptEditDialog::_processTemplate(const QString &text) const
{
    return CustomPrompts::expandOriginal(text, m_defaultPrompt);
}

void PromptEditDialog::_onTextChanged()
{
    const QString current = text();
    // An exact comparison with the starting text, not a record of edits: typing a letter and
    // deleting it again makes the text unmodified and hides the clear button.
    _isModified = current != startingText();
    m_clearButton->setVisible(_isModified);
    const bool hasMarker = current.contains(QStringLiteral("{{original}}"));
    m_previewSection->setVisible(hasMarker);
    // Without the marker the preview keeps its old text, which does no harm while its section is
    // hidden; it is filled again as soon as the marker returns.
    if (hasMarker)
        m_preview->setPlainText(_processTemplate(current));
}

// Runs from the toggle's toggled signal, so change the button's checked state rather than calling
// this directly, or the button and the section get out of step.
void PromptEditDialog::_setDefaultExpanded(bool expanded)
{
    _defaultExpanded = expanded;
    m_defaultToggle->setIcon(ShellTheme::icon(expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right")));
    m_defaultSection->setVisible(expanded);
}

void PromptEditDialog::_copyDefault()
{
    // Copies the built-in prompt as passed in, whatever the editor holds at the moment.
    QApplication::clipboard()->setText(m_defaultPrompt);
    Notifier::instance().info(
        T::pick("已复制默认提示词到剪贴板", "Copied default prompt to clipboard"));
}

// Differs from the clear button when there is an override. With override "A" and built-in "B",
// clear brings back "A" while a confirmed reset puts in "B"; the clear button then appears, as "B"
// is not the starting text, and offers the way back to "A". If Save follows, the text equals the
// built-in prompt and the override is dropped.
void PromptEditDialog::_confirmReset()
{
    // Only the text changes; nothing is stored until Save.
    openConfirmBox(this, QStringLiteral("confirmResetDialog"), T::pick("确认重置", "Confirm Reset"),
                   T::pick("确定要重置为系统默认值吗？这将清除所有自定义内容。",
                           "Are you sure you want to reset to the system default value? This "
                           "will clear all custom content."),
                   [this] { _controller->setPlainText(m_defaultPrompt); });
}

void PromptEditDialog::_save()
{
    const QString current = text();
    // Saving the unchanged built-in text gives no value instead of a copy of it, so callers can
    // tell "use the default" from an override. An emptied editor is not the same case: unless the
    // built-in prompt is empty too, it goes to the other branch and yields a value.
    if (current == m_defaultPrompt)
        m_value = std::nullopt;
    else
        m_value = _processTemplate(current);
    // Comes after m_value is set, because accepting ends a modal exec() and the caller may read
    // the result right away. Leaving the dialog by other means does not pass through here.
    accept();
}

} // namespace vanti::ui
