/*
 * Asks for the settings of one story generation and starts it, in three variants chosen by the
 * kind. Two of them let the user set a talk count and pick roles; the single rewrite shows the
 * current text in their place. Those settings start from the reader state, live in m_count and
 * m_roleIds while the dialog is open, and are copied from there to the widgets by setCount() and
 * syncChips(). Only act() writes them back to the state and hands them to the generator, so
 * cancelling changes nothing that was saved. The count and role widgets exist only in the first
 * two variants.
 */
#include "ui/stories/StoryGenerationDialog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryGenerator.h"
#include "core/stories/StoryReaderState.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {

// These limits hold for the slider and for counts taken from the saved settings alike.
constexpr int kMinCount = 1;
constexpr int kMaxCount = 20;
// The count that reset() returns to; a newly opened dialog takes the saved count instead when it
// has a state.
constexpr int kDefaultCount = 6;
constexpr int kFormWidth = 620;
// Name of the dynamic property in which each chip carries its role's id. Selection goes by this
// id, since the visible name may be a fallback shared by several roles.
const char *const kRoleId = "storyRoleId";

QLabel *generationHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setContentsMargins(0, 10, 0, 2);
    return label;
}

// The plain text format matters because talk text is shown through this too: with automatic
// detection, a line containing tags could be rendered as rich text.
QLabel *plainLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Like the two functions after it, this covers each kind in the switch; the empty string at the
// end is reached only by a value outside the enumeration.
QString titleOf(StoryGenerationDialog::Kind kind)
{
    switch (kind) {
    case StoryGenerationDialog::Kind::CustomContinue:
        return T::pick("自定义故事续写（设置会被记住）",
                       "Custom story continuation (Settings will be remembered)");
    case StoryGenerationDialog::Kind::RewriteFrom:
        return T::pick("重写后续对话（设置会被记住）",
                       "Rewrite story subsequent (Settings will be remembered)");
    case StoryGenerationDialog::Kind::RewriteSingle:
        return T::pick("重写本句", "Rewrite sentence");
    }
    return {};
}

QString introOf(StoryGenerationDialog::Kind kind)
{
    switch (kind) {
    case StoryGenerationDialog::Kind::CustomContinue:
        return T::pick("为当前故事生成自定义续写内容：",
                       "Generate a continuation of this story with your own settings:");
    case StoryGenerationDialog::Kind::RewriteFrom:
        return T::pick("从选择的对话开始，重新生成后续内容：",
                       "Generate the story again from the chosen line onwards:");
    case StoryGenerationDialog::Kind::RewriteSingle:
        return T::pick("重新生成当前选中的这句对话：", "Generate the chosen line again:");
    }
    return {};
}

QString actionOf(StoryGenerationDialog::Kind kind)
{
    switch (kind) {
    case StoryGenerationDialog::Kind::CustomContinue:
        return T::pick("续写", "Continue writing");
    case StoryGenerationDialog::Kind::RewriteFrom:
        return T::pick("重写后续", "Rewrite subsequent");
    case StoryGenerationDialog::Kind::RewriteSingle:
        return T::pick("重写本句", "Rewrite sentence");
    }
    return {};
}

// A box of a tinted background with a rounded edge; `colour` is the tint.
QWidget *tintedBox(QWidget *parent, const QColor &colour, const QString &name)
{
    auto *box = new QWidget(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    QColor fill = colour;
    fill.setAlphaF(0.14f);
    QColor edge = colour;
    edge.setAlphaF(0.55f);
    // The rule is bound to the object name, so the border and tint stay on the box and are not
    // inherited by the labels inside. This makes `name` part of the styling: it must be the name
    // set above. HexArgb is needed to keep the alpha, which the default colour name leaves out.
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; "
                                      "border-radius: 8px; }")
                           .arg(name, fill.name(QColor::HexArgb), edge.name(QColor::HexArgb)));
    return box;
}

} // namespace

StoryGenerationDialog::StoryGenerationDialog(Kind kind, StoryReaderState *state,
                                             std::shared_ptr<StoryGenerator> generator,
                                             const QString &identity, const Record &talk,
                                             QWidget *parent)
    : QDialog(parent), m_kind(kind), m_state(state), m_generator(std::move(generator)),
      m_identity(identity), m_talk(talk)
{
    setObjectName(QStringLiteral("StoryGenerationDialog"));
    const QString title = titleOf(kind);
    setWindowTitle(title);
    // Has to run before buildCountAndRoles(), which shows these members. A saved count outside the
    // limits is pulled in, so 50 becomes 20 and 0 becomes 1. The single rewrite uses neither
    // setting and leaves both at their initial values.
    if (m_state && kind != Kind::RewriteSingle) {
        m_count = std::clamp(m_state->talksPerRun, kMinCount, kMaxCount);
        m_roleIds = m_state->chosenRoleIds;
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PageTitleBar::forDialog(this, title));
    QVBoxLayout *column = addFormColumn(this, layout, kFormWidth);
    // The widget that the column lays out. It is the parent for the form's contents, while the
    // buttons further down belong to the dialog itself and stay outside the form.
    QWidget *form = column->parentWidget();
    column->setContentsMargins(20, 8, 20, 16);
    column->setSpacing(6);

    auto *intro = plainLine(introOf(kind), form);
    intro->setObjectName(QStringLiteral("introLine"));
    column->addWidget(intro);

    // Shown only for the rewrite from a talk, the one kind that replaces everything after the
    // chosen line.
    if (kind == Kind::RewriteFrom) {
        const QColor orange(0xFF, 0x98, 0x00);
        QWidget *box = tintedBox(form, orange, QStringLiteral("replaceWarning"));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        auto *icon = new QLabel(box);
        icon->setPixmap(ShellTheme::icon(QStringLiteral("warning"), orange, 20).pixmap(20, 20));
        icon->setAlignment(Qt::AlignTop);
        row->addWidget(icon);
        auto *text = plainLine(T::pick("注意：原有的后续对话内容将被完全替换",
                                       "Warning: the original subsequent dialog content will be "
                                       "completely replaced"),
                               box);
        text->setObjectName(QStringLiteral("warningText"));
        text->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(orange.name()));
        row->addWidget(text, 1);
        column->addSpacing(4);
        column->addWidget(box);
    }
    if (kind == Kind::RewriteSingle) {
        QWidget *box = tintedBox(form, QColor(0xBD, 0xBD, 0xBD), QStringLiteral("currentTextBox"));
        auto *row = new QVBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        // Quotes the talk that was passed in, not a fresh lookup in the story, so it shows the
        // line as it was when the dialog was requested. It can be selected with the mouse for
        // copying.
        auto *quoted = plainLine(QLatin1Char('"') + story::talkText(talk) + QLatin1Char('"'), box);
        quoted->setObjectName(QStringLiteral("currentText"));
        quoted->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont italic = quoted->font();
        italic.setItalic(true);
        quoted->setFont(italic);
        quoted->setStyleSheet(QStringLiteral("background: transparent;"));
        row->addWidget(quoted);
        column->addSpacing(4);
        column->addWidget(box);
    } else {
        // The only call that creates the slider, count label and chips. For the single rewrite
        // those members stay unset, so code that touches them has to rule that kind out first.
        buildCountAndRoles(form, column);
    }

    column->addWidget(generationHeading(
        T::pick("续写要求（可选）：", "Generate custom story continuation requirement (Optional)"),
        form));
    m_suggestion = new TextareaWithFullScreen(form);
    m_suggestion->setObjectName(QStringLiteral("suggestionField"));
    m_suggestion->setLabel(T::pick("续写要求", "Generate custom story continuation requirement"));
    m_suggestion->setHint(T::pick("例如：增加新角色，推进剧情，增加冲突，温馨结局...",
                                  "For example: add new roles, advance the plot, add conflict, "
                                  "warm ending..."));
    m_suggestion->setMaxLines(3);
    column->addWidget(m_suggestion);
    // Takes up spare height, which keeps the fields together at the top when the dialog is
    // enlarged.
    column->addStretch(1);

    // Cancel, Reset (where there are settings) and the action, packed right.
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 8, 20, 16);
    buttons->addStretch(1);
    m_cancel = new QPushButton(T::pick("取消", "Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a QDialog react to Enter by default. Turning that off for these three
    // prevents a key press from cancelling, resetting or starting a generation by accident.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    // The single rewrite has no settings to reset, so m_reset stays unset there.
    if (kind != Kind::RewriteSingle) {
        m_reset = new QPushButton(T::pick("重置", "Reset"), this);
        m_reset->setObjectName(QStringLiteral("resetButton"));
        m_reset->setAutoDefault(false);
        connect(m_reset, &QPushButton::clicked, this, &StoryGenerationDialog::reset);
        buttons->addWidget(m_reset);
    }
    m_action = new QPushButton(actionOf(kind), this);
    m_action->setObjectName(QStringLiteral("actionButton"));
    m_action->setProperty("primary", true);
    m_action->setAutoDefault(false);
    connect(m_action, &QPushButton::clicked, this, &StoryGenerationDialog::act);
    buttons->addWidget(m_action);
    layout->addLayout(buttons);

    // Room for the content without scrolling; smaller screens scroll it.
    resize(640, kind == Kind::RewriteSingle ? 380 : kind == Kind::RewriteFrom ? 540 : 500);
}

void StoryGenerationDialog::buildCountAndRoles(QWidget *form, QVBoxLayout *column)
{
    // Created empty: the setCount() call at the end of this function writes the text, once the
    // slider exists as well.
    m_countLabel = plainLine(QString(), form);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    QFont strong = m_countLabel->font();
    strong.setWeight(QFont::Medium);
    m_countLabel->setFont(strong);
    m_countLabel->setContentsMargins(0, 10, 0, 0);
    column->addWidget(m_countLabel);

    m_slider = new EnhancedSlider(form);
    m_slider->setObjectName(QStringLiteral("countSlider"));
    m_slider->setRange(kMinCount, kMaxCount);
    // From 1 to 20 there are 19 intervals, so each division is exactly one talk.
    m_slider->setDivisions(kMaxCount - kMinCount);
    m_slider->setStep(1);
    m_slider->setDecimalPlaces(0);
    // The slider reports a double, which is rounded down: 7.6 becomes 7. setCount() then writes
    // the whole number back, so handle, label and m_count agree.
    connect(m_slider, &EnhancedSlider::valueChanged, this,
            [this](double value) { setCount(int(std::floor(value))); });
    column->addWidget(m_slider);

    column->addWidget(generationHeading(
        T::pick("指定参与角色（可选）：", "Specify participating roles (Optional)"), form));
    auto *hint = plainLine(T::pick("未指定角色，由AI自动决定", "Not set special role"), form);
    hint->setObjectName(QStringLiteral("rolesHint"));
    QFont small = hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.88);
    hint->setFont(small);
    hint->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    column->addWidget(hint);

    auto *chipBox = new QWidget(form);
    chipBox->setObjectName(QStringLiteral("roleChips"));
    auto *flow = new FlowLayout(chipBox);
    flow->setContentsMargins(0, 4, 0, 4);
    // Without a state the list is an empty array, and the chip area is simply left without chips.
    const Record roles = m_state ? story::roles(m_state->storyData()) : Record::array();
    for (const Record &role : roles) {
        QString name = json::getString(role, "name");
        if (name.isEmpty())
            name = story::unknownRoleName();
        auto *chip = new ChoiceChip(name, std::nullopt, chipBox);
        // The id is converted to text whatever its JSON type, so that it can be compared with the
        // strings in m_roleIds. A role that is not an object, or has no id, gets an empty one.
        const QString id =
            role.is_object() && role.contains("id") ? json::toText(role["id"]) : QString();
        chip->setProperty(kRoleId, id);
        chip->setCheckable(true);
        // Listens to clicked, not toggled, because syncChips() changes the checked state from code
        // and would otherwise set this off again. m_roleIds decides what is selected, in the order
        // of clicking: A, then B, then A again leaves only B.
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            const QString roleId = chip->property(kRoleId).toString();
            if (m_roleIds.contains(roleId))
                m_roleIds.removeAll(roleId);
            else
                m_roleIds.append(roleId);
            syncChips();
        });
        flow->addWidget(chip);
        m_chips.append(chip);
    }
    column->addWidget(chipBox);
    // Both calls come last because they write to the label, slider and chips created above.
    setCount(m_count);
    syncChips();
}

// The single path for changing the count, used by the slider, reset() and the initial setup. The
// value is limited before anything is shown, so 25 gives 20 in the member, both labels and the
// slider. Needs the label and slider to exist.
void StoryGenerationDialog::setCount(int count)
{
    m_count = std::clamp(count, kMinCount, kMaxCount);
    const QString n = QString::number(m_count);
    m_countLabel->setText(T::pick("生成对话数量：", "Generate count: ") + n +
                          T::pick("句", QString()));
    m_slider->setLabel(n + T::pick("句", " sentences"));
    m_slider->setValue(m_count);
}

// Sets each chip from m_roleIds and never the other way round, so it can be called after any
// change to that list. Chips with the same id are checked together.
void StoryGenerationDialog::syncChips()
{
    for (ChoiceChip *chip : m_chips)
        chip->setChecked(m_roleIds.contains(chip->property(kRoleId).toString()));
}

// Input of nothing but spaces or line breaks comes out empty, the same as a field left untouched.
QString StoryGenerationDialog::suggestion() const
{
    return m_suggestion->text().trimmed();
}

void StoryGenerationDialog::reset()
{
    // Guards setCount(), whose label and slider do not exist for this kind.
    if (m_kind == Kind::RewriteSingle)
        return;
    // Affects only the open dialog. The saved settings stay as they are until the action button is
    // pressed, and the typed requirement is kept.
    m_roleIds.clear();
    setCount(kDefaultCount);
    syncChips();
    ToastUtils::showInfo(T::pick("已重置为默认设置", "Reset to default settings"));
}

void StoryGenerationDialog::act()
{
    // Closes first, so the reader is visible again while the generation runs. The members can
    // still be read below, because delete-on-close only schedules the deletion for a later turn of
    // the event loop. Without a state or generator, closing is all that happens.
    accept();
    if (!m_state || !m_generator)
        return;
    const QString text = suggestion();
    switch (m_kind) {
    case Kind::CustomContinue:
        // Saved before the task starts, so the choices are remembered even if the generation
        // fails. The rewrite from a talk does the same, and the two kinds share one set of saved
        // settings.
        m_state->saveCustomSettings(m_count, m_roleIds);
        runDetached(
            m_generator->generateCustomStoryEndingWithRoles(m_state, m_count, text, m_roleIds),
            lcAi, QStringLiteral("故事续写失败: "));
        break;
    case Kind::RewriteFrom:
        m_state->saveCustomSettings(m_count, m_roleIds);
        runDetached(
            m_generator->generateRewriteWithRoles(m_state, m_identity, m_count, text, m_roleIds),
            lcAi, QStringLiteral("后续对话重写失败: "));
        break;
    case Kind::RewriteSingle:
        // Saves nothing, since the count and roles were never offered for this kind. The talk goes
        // along with its identity, and the typed requirement is the only input from the user.
        runDetached(m_generator->generateSingleRewrite(m_state, m_talk, m_identity, text), lcAi,
                    QStringLiteral("单句对话重写失败: "));
        break;
    }
}

} // namespace vanti::ui
