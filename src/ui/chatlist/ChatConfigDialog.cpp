/*
 * Edits the chat settings in a form and hands the result to a callback. install registers the
 * dialog as the settings editor, and open creates and shows it without blocking. The constructor
 * builds the controls first and then fills them from the given values. While it is open,
 * m_pageSize and m_temperature follow their sliders, and the other settings stay in their
 * controls. Saving goes through _handleSubmit, which validates the four counts, gathers a new
 * ChatSettingsValues, calls the callback and closes; a failed check keeps the dialog open with its
 * errors shown.
 */
#include "ui/chatlist/ChatConfigDialog.h"

#include "core/chatlist/ChatConfigFields.h"
#include "core/platform/Bilingual.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsHooks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kConfigFormWidth = 620;

QLabel *configHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // Long translations wrap instead of forcing the form wider.
    label->setWordWrap(true);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setContentsMargins(0, 10, 0, 2);
    return label;
}

QFrame *configDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(ShellTheme::scheme().outlineVariant.name()));
    return line;
}

QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The minimum width keeps the slider beside it from changing length as the number gains or
    // loses a digit.
    label->setMinimumWidth(40);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().primary.name()));
    return label;
}

} // namespace

ChatConfigDialog::ChatConfigDialog(const ChatSettingsValues &values, SaveCallback onSave,
                                   QWidget *parent)
    : QDialog(parent), m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("ChatConfigDialog"));
    // Must come first: the lines below write into controls that buildUi creates.
    buildUi();
    // The received values replace every field at once.
    m_pageSize = int(values.messagePageSize);
    m_pageSizeSlider->setValue(double(m_pageSize));
    // Set directly, so the label does not depend on the slider reporting the value it was just
    // given.
    m_pageSizeText->setText(QString::number(m_pageSize));
    m_prompt->setText(values.systemPrompt);
    // The order has to match the addCountField calls in buildUi and the indexes in _handleSubmit:
    // 0 history, 1 characters, 2 group history, 3 group characters. A fifth field needs a fifth
    // entry, or the loop reads past the array.
    const qint64 counts[] = {values.historyCount, values.maxTokens, values.groupHistoryCount,
                             values.groupMaxTokens};
    for (int i = 0; i < m_counts.size(); ++i)
        m_counts[i]->setText(QString::number(counts[i]));
    // The temperature is held as text, and the slider is set from that text, so the label and the
    // slider start from the same rounded value.
    m_temperature = ChatConfigFields::temperatureText(values.temperature);
    m_temperatureText->setText(m_temperature);
    m_temperatureSlider->setValue(ChatConfigFields::temperatureValue(m_temperature));
    m_temperatureSwitch->setChecked(values.enableTemperature);
    // toggled is emitted on a change only; a switch that was off and stays off would leave the
    // slider row visible without this line.
    m_temperatureBox->setVisible(values.enableTemperature);
    resize(640, 760);
}

ChatConfigDialog *ChatConfigDialog::open(QWidget *parent, const ChatSettingsValues &values,
                                         SaveCallback onSave)
{
    auto *dialog = new ChatConfigDialog(values, std::move(onSave), parent);
    // The returned pointer is valid only until the dialog closes, so a caller that keeps it should
    // hold it in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks the parent's window; without a parent there is none to block, so the
    // whole application is blocked instead.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->show();
    return dialog;
}

void ChatConfigDialog::install()
{
    // Registers a function in place of a direct call, so the settings side can open this editor
    // without including it. Nothing opens through the hook until install has run.
    SettingsHooks::setChatSettingsEditor(
        [](QWidget *parent, const ChatSettingsValues &values,
           std::function<void(const ChatSettingsValues &)> onSave) {
            ChatConfigDialog::open(parent, values, std::move(onSave));
        });
}

void ChatConfigDialog::buildUi()
{
    const QString title = T::pick("聊天设置", "Chat Settings");
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // forDialog is given the address of m_save to fill in, so the connection has to come after it.
    layout->addWidget(PageTitleBar::forDialog(this, title, &m_save));
    connect(m_save, &QPushButton::clicked, this, &ChatConfigDialog::_handleSubmit);

    QVBoxLayout *column = addFormColumn(this, layout, kConfigFormWidth);
    // The widget the column lies in; the controls are created with it as their parent.
    QWidget *form = column->parentWidget();
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(6);

    column->addWidget(configHeading(T::pick("每页加载消息数量", "Message Page Size"), form));
    auto *pageRow = new QHBoxLayout;
    m_pageSizeSlider = new EnhancedSlider(form);
    m_pageSizeSlider->setObjectName(QStringLiteral("pageSizeSlider"));
    m_pageSizeSlider->setRange(10, 100);
    // Nine divisions over 10 to 100 give stops 10 apart, the same as the step below. Change the
    // range, divisions and step together.
    m_pageSizeSlider->setDivisions(9);
    m_pageSizeSlider->setStep(10);
    m_pageSizeSlider->setDecimalPlaces(0);
    pageRow->addWidget(m_pageSizeSlider, 1);
    m_pageSizeText = valueLabel(form);
    m_pageSizeText->setObjectName(QStringLiteral("pageSizeText"));
    pageRow->addWidget(m_pageSizeText);
    column->addLayout(pageRow);
    // Keeps m_pageSize current, which is what _handleSubmit saves; the slider itself is not read
    // again.
    connect(m_pageSizeSlider, &EnhancedSlider::valueChanged, this, [this](double value) {
        m_pageSize = int(value); // cut, so a typed 35 stays 35
        m_pageSizeText->setText(QString::number(m_pageSize));
    });
    column->addWidget(configDivider(form));

    column->addWidget(configHeading(T::pick("全局提示词", "Global Prompt"), form));
    m_prompt = new TextareaWithFullScreen(form);
    m_prompt->setObjectName(QStringLiteral("globalPrompt"));
    m_prompt->setLabel(T::pick("全局提示词", "Global Prompt"));
    m_prompt->setHint(T::pick("在整个应用中生效的系统提示词（可选）",
                              "System prompt that works across the entire application (optional)"));
    m_prompt->setMaxLines(8);
    column->addWidget(m_prompt);
    column->addWidget(configDivider(form));

    column->addWidget(configHeading(T::pick("单聊设置", "Single Chat Settings"), form));
    // The order of the four calls fixes the index of each field. Moving one means changing the
    // constructor's array and _handleSubmit too.
    addCountField(form, column, T::pick("历史聊天记录数", "History Chat Count"),
                  T::pick("请输入历史聊天记录数（默认15）",
                          "Please enter the number of history chat records (default 15)"));
    addCountField(form, column, T::pick("最大上行字数", "Max Tokens"),
                  T::pick("请输入最大上行字数（默认10000）",
                          "Please enter the maximum number of tokens (default 10000)"));
    column->addWidget(configDivider(form));

    column->addWidget(configHeading(T::pick("群聊设置", "Group Chat Settings"), form));
    addCountField(form, column, T::pick("群聊历史消息数", "Group Chat History Count"),
                  T::pick("请输入群聊历史消息数（默认20）",
                          "Please enter the number of group chat history records (default 20)"));
    addCountField(form, column, T::pick("群聊最大上行字数", "Group Chat Max Tokens"),
                  T::pick("请输入群聊最大上行字数（默认20000）",
                          "Please enter the maximum number of tokens (default 20000)"));
    column->addWidget(configDivider(form));

    auto *switchRow = new QHBoxLayout;
    switchRow->addWidget(configHeading(T::pick("温度控制", "Temperature Control"), form), 1);
    m_temperatureSwitch = new ToggleSwitch(form);
    m_temperatureSwitch->setObjectName(QStringLiteral("temperatureSwitch"));
    m_temperatureSwitch->setAccessibleName(T::pick("温度控制", "Temperature Control"));
    switchRow->addWidget(m_temperatureSwitch);
    column->addLayout(switchRow);
    // A box of its own lets the switch hide the slider and its label together.
    m_temperatureBox = new QWidget(form);
    auto *temperatureRow = new QHBoxLayout(m_temperatureBox);
    temperatureRow->setContentsMargins(0, 0, 0, 0);
    m_temperatureSlider = new EnhancedSlider(m_temperatureBox);
    m_temperatureSlider->setObjectName(QStringLiteral("temperatureSlider"));
    m_temperatureSlider->setRange(0, 2);
    // Twenty divisions over 0 to 2 give stops of 0.1, matching the step and the one decimal place
    // shown.
    m_temperatureSlider->setDivisions(20);
    m_temperatureSlider->setStep(0.1);
    m_temperatureSlider->setDecimalPlaces(1);
    temperatureRow->addWidget(m_temperatureSlider, 1);
    m_temperatureText = valueLabel(m_temperatureBox);
    m_temperatureText->setObjectName(QStringLiteral("temperatureText"));
    temperatureRow->addWidget(m_temperatureText);
    column->addWidget(m_temperatureBox);
    connect(m_temperatureSlider, &EnhancedSlider::valueChanged, this, [this](double value) {
        // The text made here is both what the label shows and what is later parsed for saving, so
        // the saved number is the one the user saw.
        m_temperature = ChatConfigFields::sliderTemperatureText(value);
        m_temperatureText->setText(m_temperature);
    });
    // Off hides the slider and keeps the value.
    connect(m_temperatureSwitch, &QCheckBox::toggled, m_temperatureBox, &QWidget::setVisible);
    column->addStretch(1);
}

QLineEdit *ChatConfigDialog::addCountField(QWidget *form, QVBoxLayout *column,
                                           const QString &label, const QString &hint)
{
    auto *caption = new QLabel(label, form);
    caption->setTextFormat(Qt::PlainText);
    column->addWidget(caption);
    auto *field = new QLineEdit(form);
    // The size is read before the append below, so the names run from countField0 to countField3,
    // and countError0 to countError3 alike.
    field->setObjectName(QStringLiteral("countField%1").arg(m_counts.size()));
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    // This merely suggests a keypad to on-screen keyboards; the validator is what refuses other
    // characters as they are typed.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    // The pattern also matches an empty text, so a field can be cleared while typing; whether that
    // may be saved is decided in validate.
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]*")), field));
    column->addWidget(field);
    auto *error = new QLabel(form);
    error->setObjectName(QStringLiteral("countError%1").arg(m_errors.size()));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    error->hide();
    column->addWidget(error);
    // The three lists grow together, so one index finds a field, its error label and its hint.
    // validate depends on this.
    m_counts.append(field);
    m_errors.append(error);
    m_hints.append(hint);
    return field;
}

bool ChatConfigDialog::validate()
{
    bool valid = true;
    // Runs through all the fields even after a failure, so each error shows at once and one that
    // has been corrected disappears.
    for (int i = 0; i < m_counts.size(); ++i) {
        // The hint is passed along with the text, which is why addCountField keeps it.
        const QString error = ChatConfigFields::countError(m_counts[i]->text(), m_hints[i]);
        m_errors[i]->setText(error);
        m_errors[i]->setVisible(!error.isEmpty());
        valid = valid && error.isEmpty();
    }
    return valid;
}

void ChatConfigDialog::_handleSubmit()
{
    // The parseCount results below are dereferenced without a test, so countError has to refuse
    // whatever parseCount cannot read.
    if (!validate())
        return;
    // Starts from a new object, not from the values the dialog was opened with. A setting added to
    // ChatSettingsValues must be filled in here too, or the callback receives its default.
    ChatSettingsValues values;
    values.systemPrompt = m_prompt->text();
    values.historyCount = *ChatConfigFields::parseCount(m_counts[0]->text());
    values.maxTokens = *ChatConfigFields::parseCount(m_counts[1]->text());
    values.enableTemperature = m_temperatureSwitch->isChecked();
    // Saved even with the switch off, so turning it on again later brings the old temperature
    // back.
    values.temperature = ChatConfigFields::temperatureValue(m_temperature);
    values.groupHistoryCount = *ChatConfigFields::parseCount(m_counts[2]->text());
    values.groupMaxTokens = *ChatConfigFields::parseCount(m_counts[3]->text());
    values.messagePageSize = m_pageSize;
    // The callback runs before the dialog closes, and is skipped if none was given.
    if (m_onSave)
        m_onSave(values);
    accept();
}

} // namespace vanti::ui
