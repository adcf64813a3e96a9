/*
 * Builds a form dialog for one prompt and turns what the user entered into a new Record. The
 * constructor fills the form from an Input, made by forNewPrompt or forPrompt, and copies the
 * choices and the depth into members. The combo boxes and the slider write back to those members
 * as they change, while name, group and content stay in their widgets until saving. _save checks
 * name and content, puts the record in m_result and accepts the dialog; storing it is left to the
 * caller.
 */
#include "ui/prompts/PromptEditScreen.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kFormWidth = 760;

QLineEdit *editLine(const QString &hint, const QString &text, const char *name, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    return field;
}

} // namespace

// No id is set here, so the record saved from this form gets no "id" key. Other fields left out
// keep the defaults that Input declares.
PromptEditScreen::Input PromptEditScreen::Input::forNewPrompt()
{
    Input input;
    input.title = T::pick("添加注入提示词", "Add Injected Prompt");
    input.group = QString();
    return input;
}

PromptEditScreen::Input PromptEditScreen::Input::forPrompt(const Record &prompt)
{
    Input input;
    input.title = T::pick("编辑注入提示词", "Edit Injected Prompt");
    input.name = InjectedPrompt::name(prompt);
    input.content = InjectedPrompt::content(prompt);
    input.role = InjectedPrompt::role(prompt);
    input.position = InjectedPrompt::position(prompt);
    input.depth = InjectedPrompt::depth(prompt, InjectedPrompt::kLibraryDepth);
    input.enableStatus = InjectedPrompt::enableStatus(prompt);
    input.group = InjectedPrompt::text(prompt, "group");
    input.id = InjectedPrompt::id(prompt);
    return input;
}

PromptEditScreen::PromptEditScreen(const Input &input, QWidget *parent)
    : QDialog(parent), m_id(input.id), _role(input.role), _position(input.position),
      _enableStatus(input.enableStatus), _depth(input.depth)
{
    setObjectName(QStringLiteral("promptEditScreen"));
    // Nearly the whole window, as a page would be, within a size that reads well.
    const FormScreenParts parts = layOutFormScreen(this, input.title, QSize(820, 760),
                                                   QSize(480, 420), kFormWidth, [this] { _save(); });
    m_save = parts.save;
    QWidget *column = parts.column;
    QVBoxLayout *form = parts.form;

    form->addWidget(makeBoldLabel(T::pick("名称", "Name"), column));
    m_name = editLine(T::pick("请输入提示词名称", "Please enter prompt name"), input.name,
                      "nameField", column);
    form->addWidget(m_name);
    form->addSpacing(6);

    form->addWidget(makeBoldLabel(T::pick("分组", "Group"), column));
    // A group without a value shows as an empty field, and saving then writes an empty string.
    m_group = editLine(T::pick("请输入分组名称", "Please enter group name"),
                       input.group.value_or(QString()), "groupField", column);
    form->addWidget(m_group);
    form->addSpacing(6);

    form->addWidget(makeBoldLabel(T::pick("角色:", "Role:"), column));
    m_roleBox = makeChoiceBox({{QStringLiteral("system"), QStringLiteral("system")},
                               {QStringLiteral("user"), QStringLiteral("user")},
                               {QStringLiteral("assistant"), QStringLiteral("assistant")}},
                              _role, &_role, "roleBox");
    form->addWidget(m_roleBox);
    form->addSpacing(6);

    form->addWidget(makeBoldLabel(T::pick("位置:", "Position:"), column));
    m_positionBox =
        makeChoiceBox({{QStringLiteral("relative"), T::pick("相对", "Relative")},
                       {QStringLiteral("chat_history"), T::pick("聊天记录", "Chat History")}},
                      _position, &_position, "positionBox");
    form->addWidget(m_positionBox);
    form->addSpacing(6);

    // The depth: only for the chat history, and kept while hidden.
    m_depthRow = new QWidget(column);
    m_depthRow->setObjectName(QStringLiteral("depthRow"));
    auto *depthLayout = new QVBoxLayout(m_depthRow);
    depthLayout->setContentsMargins(0, 0, 0, 6);
    depthLayout->addWidget(makeBoldLabel(T::pick("深度:", "Depth:"), m_depthRow));
    auto *sliderRow = new QHBoxLayout;
    m_depthSlider = new EnhancedSlider(m_depthRow);
    m_depthSlider->setObjectName(QStringLiteral("depthSlider"));
    m_depthSlider->setRange(1, 100);
    m_depthSlider->setDivisions(100);
    m_depthSlider->setStep(1);
    m_depthSlider->setDecimalPlaces(0);
    sliderRow->addWidget(m_depthSlider, 1);
    m_depthValue = new QLabel(m_depthRow);
    m_depthValue->setObjectName(QStringLiteral("depthValue"));
    m_depthValue->setMinimumWidth(36);
    m_depthValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sliderRow->addWidget(m_depthValue);
    depthLayout->addLayout(sliderRow);
    form->addWidget(m_depthRow);
    // A depth outside the slider's range is shown as it is and kept until the slider moves.
    connect(m_depthSlider, &EnhancedSlider::valueChanged, this,
            [this](double value) { setDepth(int(value)); });
    // Must come after the slider and the value label are created, because setDepth writes to both.
    setDepth(_depth);

    form->addWidget(makeBoldLabel(T::pick("启用状态:", "Enable Status:"), column));
    m_statusBox = makeChoiceBox({{QStringLiteral("global"), T::pick("设为全局启用", "Set as Global")},
                                 {QStringLiteral("manual"), T::pick("设为手动启用", "Set as Manual")},
                                 {QStringLiteral("disabled"), T::pick("设为停用", "Set as Disabled")}},
                                _enableStatus, &_enableStatus, "statusBox");
    form->addWidget(m_statusBox);
    form->addSpacing(6);

    form->addWidget(makeBoldLabel(T::pick("提示词内容:", "Prompt Content:"), column));
    m_content = new TextareaWithFullScreen(column);
    m_content->setObjectName(QStringLiteral("contentArea"));
    m_content->setLabel(T::pick("提示词内容", "Prompt Content"));
    m_content->setHint(T::pick("请输入提示词内容", "Please enter prompt content"));
    // The heading above names the field; the full-window editor keeps the label as its title.
    m_content->setDecoration(QString(), T::pick("请输入提示词内容", "Please enter prompt content"));
    m_content->setMaxLines(10);
    m_content->setText(input.content);
    form->addWidget(m_content);
    form->addStretch(1);

    // Qt calls slots in the order they were connected. The handler from makeChoiceBox came first,
    // so _position already holds the new choice when the row is updated.
    connect(m_positionBox, &QComboBox::currentIndexChanged, this, [this] { updateDepthRow(); });
    // The box got its starting index before this connection existed, so the first state is applied
    // by hand.
    updateDepthRow();

    m_name->setFocus();
}

// Shows the labels but stores the values in *field, which must stay valid as long as the box can
// change. A current value that is not among the choices becomes an extra item, so opening and
// saving keeps it: with three roles and a current "tool", findData gives -1, the item is appended
// and index 3 is selected.
QComboBox *PromptEditScreen::makeChoiceBox(const QList<Choice> &choices, const QString &current,
                                           QString *field, const char *name)
{
    auto *box = new QComboBox(this);
    box->setObjectName(QLatin1String(name));
    for (const Choice &choice : choices)
        box->addItem(choice.label, choice.value);
    int index = box->findData(current);
    if (index < 0) {
        box->addItem(current, current);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
    // Connected only after filling. The first item added to an empty box becomes current, so an
    // earlier connection would write that choice into *field, and current refers to the same
    // string in the calls here. An index of -1 means nothing is chosen and leaves the field as it
    // was.
    connect(box, &QComboBox::currentIndexChanged, this, [box, field](int chosen) {
        if (chosen >= 0)
            *field = box->itemData(chosen).toString();
    });
    return box;
}

// Keeps _depth, the slider and both texts in step. It is also the slider's own change handler:
// when a drag to 7 calls it with 7, the slider already reads 7 and is not set again.
void PromptEditScreen::setDepth(int depth)
{
    _depth = depth;
    m_depthSlider->setLabel(QString::number(depth));
    if (int(m_depthSlider->value()) != depth)
        m_depthSlider->setValue(depth);
    m_depthValue->setText(QString::number(depth));
}

// Any position other than "chat_history" hides the row, yet _depth is still written to the record.
void PromptEditScreen::updateDepthRow()
{
    m_depthRow->setVisible(_position == u"chat_history");
}

void PromptEditScreen::_save()
{
    const QString name = m_name->text().trimmed();
    // A failed check returns before accept(), so the dialog stays open with the input intact. A
    // name of blanks alone counts as empty.
    if (name.isEmpty()) {
        ToastUtils::showWarning(T::pick("名称不能为空", "Name cannot be empty"));
        return;
    }
    const QString content = m_content->text();
    // Trimming serves only this test; the content is saved with its leading and trailing
    // whitespace.
    if (content.trimmed().isEmpty()) {
        ToastUtils::showWarning(T::pick("内容不能为空", "Content cannot be empty"));
        return;
    }
    // Starts from an empty object, so the result holds just the keys set below and not others the
    // edited prompt may have had.
    Record prompt = Record::object();
    if (m_id)
        prompt["id"] = toStd(*m_id);
    prompt["name"] = toStd(name);
    prompt["content"] = toStd(content);
    prompt["role"] = toStd(_role);
    prompt["position"] = toStd(_position);
    prompt["depth"] = _depth;
    prompt["enableStatus"] = toStd(_enableStatus);
    prompt["group"] = toStd(m_group->text().trimmed());
    // Set before accept(), whose signals may lead a listener to read the result at once.
    m_result = std::move(prompt);
    accept();
}

} // namespace vanti::ui
