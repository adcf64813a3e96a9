/*
 * Shows the chat's system prompt field, the time prompt switch with a panel of time variables, and
 * a card for the manual injected prompts. Edits go straight into the state from the field's and
 * the switch's signals. In the other direction refresh() copies the state into the widgets; the
 * constructor makes no connection to the state's signals, so refresh() has to be called after a
 * change made elsewhere. Texts are kept apart in retranslate(), and the constructor runs both once
 * the widgets exist.
 */
#include "ui/chatsettings/PromptTab.h"

#include "core/chatsettings/ChatSettingsState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "ui/chatsettings/SettingRows.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/InjectedPromptsManager.h"
#include "ui/settings/SettingsCard.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// A placeholder as it is shown to the user, with its meaning in both languages.
struct TimeVariable
{
    const char *variable;
    const char *zh;
    const char *en;
};

// The order decides the order of the chips, and the position links each chip to its entry in
// retranslate().
constexpr TimeVariable kTimeVariables[] = {
    {"{{year}}", "年份", "Year"},     {"{{month}}", "月份", "Month"},
    {"{{day}}", "日期", "Day"},       {"{{hour}}", "小时", "Hour"},
    {"{{minute}}", "分钟", "Minute"}, {"{{second}}", "秒", "Second"},
};

// Builds rich text, so both parts are escaped and the gap is made of non-breaking spaces, as
// ordinary ones would collapse into one. The two-argument arg() fills both places in one pass, so
// a percent sign in the first text cannot be taken for a place marker.
QString timeChipText(const TimeVariable &v)
{
    return QStringLiteral("<b style=\"font-family: monospace;\">%1</b>&nbsp;&nbsp;%2")
        .arg(QString::fromLatin1(v.variable).toHtmlEscaped(), T::pick(v.zh, v.en).toHtmlEscaped());
}

} // namespace

PromptTab::PromptTab(ChatSettingsState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("promptTab"));
    const auto &scheme = ShellTheme::scheme();
    QVBoxLayout *column = addScrollingColumn(this);
    QWidget *body = column->parentWidget();

    m_systemPrompt = new TextareaWithFullScreen(body);
    m_systemPrompt->setObjectName(QStringLiteral("systemPromptField"));
    m_systemPrompt->setMaxLines(3);
    column->addWidget(m_systemPrompt);
    connect(m_systemPrompt, &TextareaWithFullScreen::textEdited, this,
            [this](const QString &text) { m_state.setSystemPrompt(text); });

    // Added without texts; retranslate() supplies the title and the subtitle.
    m_time = std::make_unique<SwitchRow>(SwitchRow::add(body, column, {}, {}));
    m_time->toggle->setObjectName(QStringLiteral("timePromptSwitch"));
    connect(m_time->toggle, &QCheckBox::toggled, this,
            [this](bool on) { m_state.setValue("enable_time_prompt", on); });

    // The time variables: labels only.
    auto *info = new QFrame(body);
    info->setObjectName(QStringLiteral("timeVariablePanel"));
    // The panel rule names the object because QLabel derives from QFrame, and a plain QFrame rule
    // would also give the labels this background. The second rule lets the panel's colour show
    // through them.
    info->setStyleSheet(QStringLiteral("QFrame#timeVariablePanel { background: %1; border-radius: "
                                       "12px; } QLabel { background: transparent; }")
                            .arg(scheme.secondaryContainer.name()));
    auto *infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(16, 12, 16, 12);
    m_timeHeading = new QLabel(info);
    QFont bold = m_timeHeading->font();
    bold.setBold(true);
    m_timeHeading->setFont(bold);
    infoColumn->addWidget(m_timeHeading);
    m_timeText = new QLabel(info);
    m_timeText->setWordWrap(true);
    infoColumn->addWidget(m_timeText);
    // The chips wrap onto as many lines as the width needs: three in a row are wider than
    // the narrow main window in either language.
    auto *chips = new FlowLayout(nullptr, 8, 6);
    // Creates one empty chip per table entry and uses the entry only for the count, since the text
    // depends on the language.
    for (const TimeVariable &variable : kTimeVariables) {
        Q_UNUSED(variable);
        auto *chip = new QLabel(info);
        chip->setObjectName(QStringLiteral("timeVariableChip"));
        // Fixed to rich text because timeChipText() returns markup, so the label need not detect
        // the format.
        chip->setTextFormat(Qt::RichText);
        chip->setStyleSheet(QStringLiteral("QLabel#timeVariableChip { background: %1; border-radius: "
                                           "8px; padding: 4px 8px; }")
                                .arg(scheme.surface.name()));
        chips->addWidget(chip);
        m_timeChips << chip;
    }
    // The flow layout was made without a parent and is adopted here; the chips were given the
    // panel as their parent directly.
    infoColumn->addLayout(chips);
    column->addWidget(info);

    // The manual injected prompts of this chat.
    m_card = new QFrame(body);
    m_card->setObjectName(QStringLiteral("settingsCard"));
    m_card->setStyleSheet(settingsCardStyle());
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(0, 12, 0, 8);
    m_cardHeading = new QLabel(m_card);
    QFont heading = m_cardHeading->font();
    heading.setBold(true);
    // At 96 dots per inch, 13.5 points are 13.5 × 96 / 72 = 18 pixels.
    heading.setPointSizeF(13.5); // 18 px
    m_cardHeading->setFont(heading);
    m_cardHeading->setContentsMargins(16, 0, 16, 4);
    m_cardHeading->setStyleSheet(QStringLiteral("background: transparent;"));
    cardColumn->addWidget(m_cardHeading);
    m_manager = new InjectedPromptsManager(m_state.prompts(), m_card);
    m_manager->setMinimumHeight(320);
    cardColumn->addWidget(m_manager, 1);
    // With stretch 1 against the 0 of the spacer below, a visible card takes the spare height, and
    // the manager grows with it inside.
    column->addWidget(m_card, 1);
    // Without the card (no manual prompts) the room to spare stays under the last part
    // instead of stretching the switch and the time panel.
    column->addStretch(0);

    retranslate();
    refresh();
}

PromptTab::~PromptTab() = default;

ToggleSwitch *PromptTab::timeSwitch() const
{
    return m_time->toggle;
}

// May run while the user is typing or before any input, and must not send changes back to the
// state.
void PromptTab::refresh()
{
    // The field is written only when its text differs, so an edit that has just reached the state
    // does not cause the same text to be set again under the cursor.
    if (m_systemPrompt->text() != m_state.systemPrompt())
        m_systemPrompt->setText(m_state.systemPrompt());
    // Keeps setChecked() from emitting toggled, which would store the value just read as if the
    // user had switched it.
    const QSignalBlocker block(m_time->toggle);
    m_time->toggle->setChecked(m_state.flag("enable_time_prompt"));
    // The card exists only with at least one manual prompt.
    m_card->setVisible(!m_state.prompts().manualPrompts().isEmpty());
    // Called even when the card is hidden, so the list is up to date whenever the card appears.
    m_manager->refresh();
}

// Touches only fixed texts and leaves values and the card's visibility alone, so unlike refresh()
// it does not read the state.
void PromptTab::retranslate()
{
    m_systemPrompt->setLabel(T::pick("对话提示词（可选）", "System prompt (optional)"));
    m_systemPrompt->setHint(
        T::pick("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation"));
    m_time->setTexts(T::pick("启用时间提示词", "Enable time prompt"),
                     T::pick("启用后会额外添加一个独立的时间上下文",
                             "After enabling, an additional independent time context will be added"));
    m_timeHeading->setText(T::pick("时间变量说明", "Time variable description"));
    m_timeText->setText(T::pick("以下时间变量在所有提示词中都可以使用（不管是否开启时间提示词）：",
                                "The following time variables can be used in all prompts "
                                "(regardless of whether time prompt is enabled):"));
    // Chip i was created for entry i, so chip 2 shows {{day}} with its name in the current
    // language. The chips and the table must keep the same length and order.
    for (int i = 0; i < m_timeChips.size(); ++i)
        m_timeChips[i]->setText(timeChipText(kTimeVariables[i]));
    m_cardHeading->setText(T::pick("提示词注入", "Prompt injection"));
}

} // namespace vanti::ui
