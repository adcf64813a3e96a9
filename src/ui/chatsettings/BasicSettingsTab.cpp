/*
 * Builds the page for a chat's basic settings and ties its controls to a ChatSettingsState that it
 * uses but does not own. Edits go to the state through its setters, and the state's signals bring
 * the page back in line: listsChanged rebuilds the chips, loaded refills the text fields, and
 * changed requests a refresh() through RefreshWhenShown. Controls are created first, given their
 * texts by retranslate(), and then filled from the state. The add and edit chips open editors
 * whose results also go to the state, so the page keeps no copy of the settings.
 */
#include "ui/chatsettings/BasicSettingsTab.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "ui/chatsettings/SettingRows.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/RefreshWhenShown.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/MaskConfigDialog.h"
#include "ui/settings/SettingsHooks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The least width of the knowledge reference count's track.
constexpr int kSliderTrackWidth = 96;

// Makes an icon-only button. The radius of 18 is half the fixed size of 36, which turns the border
// into a circle; change one and the other has to follow. The colours are read once, when the
// button is made.
QToolButton *makeRoundChip(QWidget *parent, const QString &icon, const QString &objectName)
{
    auto *chip = new QToolButton(parent);
    chip->setObjectName(objectName);
    chip->setIcon(ShellTheme::icon(icon));
    chip->setIconSize(QSize(18, 18));
    chip->setFixedSize(36, 36);
    chip->setCursor(Qt::PointingHandCursor);
    const auto &s = ShellTheme::scheme();
    chip->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 18px;"
                                       " background: transparent; }"
                                       "QToolButton:hover { background: %2; }"
                                       "QToolButton:disabled { border-color: %3; }")
                            .arg(s.outline.name(), s.surfaceContainerHigh.name(),
                                 s.outlineVariant.name()));
    return chip;
}

QString nameOf(const Record &config)
{
    return json::getString(config, "name");
}

// Ids are handled as text here: a chip stores this text in its configId property, and refresh()
// compares it with the selected id.
QString idOf(const Record &config)
{
    return json::toText(json::valueOrNull(config, "id"));
}

// Starts hidden, and its visibility later serves as the sign that an error is being shown, so it
// should be shown and hidden through showOverrideError() alone.
QLabel *errorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(ShellTheme::scheme().error.name()));
    label->hide();
    return label;
}

} // namespace

// Setting the text leaves the cursor at the end, which would scroll a long id to its tail. Moving
// it to 0 shows the beginning, and the tooltip holds the whole id.
void BasicSettingsTab::showChatId(const QString &chatId)
{
    m_chatId->setText(chatId);
    m_chatId->setToolTip(chatId);
    m_chatId->setCursorPosition(0);
}

// Texts are mostly left empty here and set by retranslate() near the end, so that a change of
// language goes through the same code. The state is held by reference and has to stay alive while
// the page uses it.
BasicSettingsTab::BasicSettingsTab(ChatSettingsState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("basicSettingsTab"));
    QVBoxLayout *column = addScrollingColumn(this);
    // The helper hands back only the layout; the widget it is installed on becomes the parent of
    // the controls.
    QWidget *body = column->parentWidget();
    const QString dim = ShellTheme::scheme().onSurfaceVariant.name();

    // The chat id, selectable, on a line of its own below its caption so that a whole id fits
    // the narrow default window. A read-only field rather than a label: a longer id scrolls
    // inside it instead of widening the page past the window.
    auto *idRow = new QVBoxLayout;
    idRow->setSpacing(2);
    m_chatIdCaption = new QLabel(body);
    m_chatIdCaption->setStyleSheet(QStringLiteral("color: %1;").arg(dim));
    m_chatId = new QLineEdit(body);
    m_chatId->setObjectName(QStringLiteral("chatIdLabel"));
    m_chatId->setReadOnly(true);
    m_chatId->setFrame(false);
    m_chatId->setStyleSheet(
        QStringLiteral("QLineEdit#chatIdLabel { color: %1; background: transparent; border: none;"
                       " padding: 0; }")
            .arg(dim));
    // Ignored makes the layout disregard the field's width hint and give it whatever width there
    // is.
    m_chatId->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    showChatId(m_state.chatId());
    idRow->addWidget(m_chatIdCaption);
    idRow->addWidget(m_chatId);
    column->addLayout(idRow);

    // -4. Role, mask and API config.
    m_roleSection = buildChipSection(column, &m_roleCaption, &m_roleFlow, &m_addRole, &m_editRole,
                                     QStringLiteral("Role"));
    m_maskSection = buildChipSection(column, &m_maskCaption, &m_maskFlow, &m_addMask, &m_editMask,
                                     QStringLiteral("Mask"));
    // The returned section is not kept: refresh() hides the role and mask sections when their
    // lists are empty, but the API section always stays.
    buildChipSection(column, &m_apiCaption, &m_apiFlow, &m_addApi, &m_editApi,
                     QStringLiteral("Api"));
    connect(m_addRole, &QToolButton::clicked, this, &BasicSettingsTab::_showAddRoleDialog);
    connect(m_editRole, &QToolButton::clicked, this, &BasicSettingsTab::_showEditRoleDialog);
    connect(m_addMask, &QToolButton::clicked, this, &BasicSettingsTab::_showAddMaskDialog);
    connect(m_editMask, &QToolButton::clicked, this, &BasicSettingsTab::_showEditMaskDialog);
    connect(m_addApi, &QToolButton::clicked, this, &BasicSettingsTab::_showAddApiDialog);
    connect(m_editApi, &QToolButton::clicked, this, &BasicSettingsTab::_showEditApiDialog);

    // The title.
    m_titleCaption = new QLabel(body);
    column->addWidget(m_titleCaption);
    m_title = new QLineEdit(body);
    m_title->setObjectName(QStringLiteral("chatTitleField"));
    m_title->setText(m_state.title());
    column->addWidget(m_title);
    m_titleCaption->setBuddy(m_title);
    // textEdited is sent for typing only, not for setText(), so titles filled in from the state
    // are not written back to it. A changed signal sent while setTitle() runs finds m_typingTitle
    // true and requests no refresh; the rollback resets the flag on leaving.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The field shows what was typed, and nothing else on the page shows the title: a
        // keystroke redraws nothing.
        const QScopedValueRollback typing(m_typingTitle, true);
        m_state.setTitle(text);
    });
    // setText() moves the cursor to the end and clears the undo history, so a field that already
    // shows this title is left alone.
    connect(&m_state, &ChatSettingsState::titleGenerated, this, [this](const QString &title) {
        if (m_title->text() != title)
            m_title->setText(title);
    });

    // -8. Role play, streaming, auto speech.
    m_rolePlay = std::make_unique<SwitchRow>(SwitchRow::add(body, column, {}, {}));
    m_rolePlay->toggle->setObjectName(QStringLiteral("rolePlaySwitch"));
    connect(m_rolePlay->toggle, &QCheckBox::toggled, this,
            [this](bool on) { m_state.setRolePlay(on); });
    m_stream = std::make_unique<SwitchRow>(SwitchRow::add(body, column, {}, {}));
    m_stream->toggle->setObjectName(QStringLiteral("streamSwitch"));
    connect(m_stream->toggle, &QCheckBox::toggled, this,
            [this](bool on) { m_state.setValue("stream_enabled", on); });
    m_autoSpeech = std::make_unique<SwitchRow>(SwitchRow::add(body, column, {}, {}));
    m_autoSpeech->toggle->setObjectName(QStringLiteral("autoSpeechSwitch"));
    // While speech is unavailable the switch shows off whatever is stored. The check keeps a
    // toggle in that state from replacing the stored choice.
    connect(m_autoSpeech->toggle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_state.autoSpeechAvailable())
            m_state.setValue("auto_speech_enabled", on);
    });

    // The knowledge reference count.
    auto *sliderRow = new QHBoxLayout;
    m_sliderTitle = new QLabel(body);
    m_slider = new EnhancedSlider(body);
    m_slider->setObjectName(QStringLiteral("historySlider"));
    // A range of 20 in 20 divisions puts one whole number on each stop, 0 included, which
    // refresh() words as no history being referenced.
    m_slider->setRange(0, 20);
    m_slider->setDivisions(20);
    m_slider->setStep(1);
    m_slider->setDecimalPlaces(0);
    m_sliderValue = new QLabel(body);
    m_sliderValue->setMinimumWidth(24);
    // The slider keeps a track that can be dragged; a title longer than the room left (the
    // English one in a window of 400 px) wraps instead.
    m_slider->slider()->setMinimumWidth(kSliderTrackWidth);
    m_sliderTitle->setWordWrap(true);
    sliderRow->addWidget(m_sliderTitle);
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(m_sliderValue);
    column->addLayout(sliderRow);
    m_sliderCaption = new QLabel(body);
    m_sliderCaption->setObjectName(QStringLiteral("historyCaption"));
    m_sliderCaption->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(dim));
    column->addWidget(m_sliderCaption);
    // The slider reports a double while the setting is stored as a whole number, so 7.0 is saved
    // as 7.
    connect(m_slider, &EnhancedSlider::valueChanged, this, [this](double value) {
        m_state.setValue("recent_history_count", std::int64_t(value));
    });

    // A divider.
    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().outlineVariant.name()));
    column->addWidget(divider);

    // The chat's own context budget.
    m_override = std::make_unique<SwitchRow>(SwitchRow::add(body, column, {}, {}));
    m_override->toggle->setObjectName(QStringLiteral("overrideSwitch"));
    connect(m_override->toggle, &QCheckBox::toggled, this,
            [this](bool on) { m_state.setValue("override_global_settings", on); });
    m_overrideFields = new QWidget(body);
    auto *fields = new QVBoxLayout(m_overrideFields);
    fields->setContentsMargins(0, 0, 0, 0);
    // Builds one labelled line with a suffix and an error label below it, and stores the widgets
    // through the pointers, which here are the addresses of members. The outer lambda captures by
    // reference and is used only inside the constructor; the handler it connects lives on and so
    // takes field by value.
    auto addField = [&](QLabel **label, QLineEdit **line, QLabel **suffix, QLabel **error,
                        Field field, const QString &name) {
        *label = new QLabel(m_overrideFields);
        fields->addWidget(*label);
        auto *row = new QHBoxLayout;
        *line = new QLineEdit(m_overrideFields);
        (*line)->setObjectName(name);
        (*label)->setBuddy(*line);
        *suffix = new QLabel(m_overrideFields);
        row->addWidget(*line, 1);
        row->addWidget(*suffix);
        fields->addLayout(row);
        *error = errorLabel(m_overrideFields);
        fields->addWidget(*error);
        // The raw text goes to the state even when it is invalid. Typing does not bring up a new
        // message; it only updates or removes one that is already on screen, so a half-typed
        // number raises no error before validate() runs.
        connect(*line, &QLineEdit::textEdited, this, [this, field](const QString &text) {
            m_state.setOverrideText(field, text);
            // A message shown by Save goes once the text is valid again.
            if (overrideErrorLabel(field)->isVisible())
                showOverrideError(field, true);
        });
    };
    addField(&m_maxTokensLabel, &m_maxTokens, &m_maxTokensSuffix, &m_maxTokensError,
             Field::MaxTokens, QStringLiteral("maxTokensField"));
    addField(&m_historyCountLabel, &m_historyCount, &m_historyCountSuffix, &m_historyCountError,
             Field::HistoryCount, QStringLiteral("historyCountField"));
    column->addWidget(m_overrideFields);

    // Reset.
    m_reset = new QPushButton(body);
    m_reset->setObjectName(QStringLiteral("resetChatButton"));
    m_reset->setIcon(ShellTheme::icon(QStringLiteral("refresh")));
    // The page only passes the click on; the reset itself is up to whoever is connected to
    // resetRequested.
    connect(m_reset, &QPushButton::clicked, this, &BasicSettingsTab::resetRequested);
    column->addWidget(m_reset);
    column->addStretch(1);

    connect(&m_state, &ChatSettingsState::listsChanged, this, &BasicSettingsTab::rebuildChips);
    // These three fields are refilled here and not in refresh(), which also runs after ordinary
    // changes and would disturb the text being typed. setText() does not send textEdited, so
    // loading writes nothing back.
    connect(&m_state, &ChatSettingsState::loaded, this, [this] {
        m_title->setText(m_state.title());
        m_maxTokens->setText(m_state.overrideText(Field::MaxTokens));
        m_historyCount->setText(m_state.overrideText(Field::HistoryCount));
    });
    // Using refresher as the context object ends the connection when it is destroyed, so the
    // pointer captured in the handler is not used after that.
    auto *refresher = new RefreshWhenShown(this, [this] { refresh(); });
    connect(&m_state, &ChatSettingsState::changed, refresher, [this, refresher] {
        if (!m_typingTitle)
            refresher->request();
    });

    // This and the calls after it reach into controls of every section, so they have to come after
    // the last widget has been made.
    retranslate();
    rebuildChips();
    refresh();
}

// Destroying a unique_ptr needs the complete type, and SwitchRow is complete here through
// SettingRows.h.
BasicSettingsTab::~BasicSettingsTab() = default;

ToggleSwitch *BasicSettingsTab::rolePlaySwitch() const
{
    return m_rolePlay->toggle;
}
ToggleSwitch *BasicSettingsTab::streamSwitch() const
{
    return m_stream->toggle;
}
ToggleSwitch *BasicSettingsTab::autoSpeechSwitch() const
{
    return m_autoSpeech->toggle;
}
QLabel *BasicSettingsTab::autoSpeechSubtitle() const
{
    return m_autoSpeech->subtitle;
}
ToggleSwitch *BasicSettingsTab::overrideSwitch() const
{
    return m_override->toggle;
}

// Makes a caption with a flow of chips below it and returns the widget that holds both, so that a
// section can be hidden as a whole. The name is built into the object names: "Role" gives
// roleSection, addRoleChip and editRoleChip. The add and edit chips are created here but enter the
// flow only in rebuildChips(), which places them after the choices.
QWidget *BasicSettingsTab::buildChipSection(QVBoxLayout *column, QLabel **caption,
                                            FlowLayout **flow, QToolButton **add,
                                            QToolButton **edit, const QString &name)
{
    auto *section = new QWidget(column->parentWidget());
    section->setObjectName(name.toLower() + QStringLiteral("Section"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    *caption = addCaption(section, layout, {});
    auto *chips = new QWidget(section);
    *flow = new FlowLayout(chips, 8, 8);
    (*flow)->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chips);
    *add = makeRoundChip(chips, QStringLiteral("add"), QStringLiteral("add") + name + "Chip");
    *edit = makeRoundChip(chips, QStringLiteral("edit"), QStringLiteral("edit") + name + "Chip");
    column->addWidget(section);
    return section;
}

// Replaces the choice chips of all three sections with new ones made from the state's current
// lists. It runs once from the constructor and again on each listsChanged.
void BasicSettingsTab::rebuildChips()
{
    struct Section
    {
        FlowLayout *flow;
        QList<QAbstractButton *> *chips;
        const QList<Record> *list;
        QToolButton *add;
        QToolButton *edit;
        bool avatars;
        ChatSettingsState::ListKind kind;
    };
    using Kind = ChatSettingsState::ListKind;
    // The table points straight at the state's lists and the page's members, so it is good for
    // this call only; click handlers must not capture a Section.
    const Section sections[] = {
        {m_roleFlow, &m_roleChips, &m_state.roles(), m_addRole, m_editRole, true, Kind::Roles},
        {m_maskFlow, &m_maskChips, &m_state.masks(), m_addMask, m_editMask, true, Kind::Masks},
        {m_apiFlow, &m_apiChips, &m_state.apis(), m_addApi, m_editApi, false, Kind::Apis},
    };
    // Deleting a layout item does not delete its widget. That is why the add and edit chips
    // survive the emptying of the flow, and why the old choice chips have to be disposed of
    // separately.
    for (const Section &section : sections) {
        // Taken out of the flow first: the add and edit chips stay and go to the end again.
        while (QLayoutItem *item = section.flow->takeAt(0))
            delete item;
        for (QAbstractButton *chip : std::as_const(*section.chips))
            chip->deleteLater(); // may be the sender of the click that led here
        // Emptied at once, so that refresh() never touches a chip that is waiting for its deferred
        // deletion.
        section.chips->clear();
        QWidget *host = section.flow->parentWidget();
        for (const Record &config : *section.list) {
            // For roles and masks an avatar is passed even if its text is empty; nullopt is kept
            // for API configurations, which have none.
            const std::optional<QString> avatar =
                section.avatars ? std::optional<QString>(json::getString(config, "avatar"))
                                : std::nullopt;
            auto *chip = new ChoiceChip(nameOf(config), avatar, host);
            chip->setCheckable(true);
            chip->setProperty("configId", idOf(config));
            const QString id = idOf(config);
            const Kind kind = section.kind;
            // Qt flips a checkable button before it sends clicked, and the chips do not exclude
            // one another. After a click on B while A was chosen, both look checked until
            // refresh() sets the marks from the state. Id and kind are copied because the handler
            // outlives the loop.
            connect(chip, &QAbstractButton::clicked, this, [this, id, kind] {
                if (kind == Kind::Roles)
                    m_state.chooseRole(id);
                else if (kind == Kind::Masks)
                    m_state.chooseMask(id);
                else
                    m_state.chooseApi(id);
                refresh(); // the chosen API chip stays checked when clicked again
            });
            section.flow->addWidget(chip);
            section.chips->append(chip);
        }
        section.flow->addWidget(section.add);
        section.flow->addWidget(section.edit);
    }
    // New chips start unchecked; this marks the chosen ones and updates the edit chips.
    refresh();
}

// Brings the controls in line with the state, except for the text fields, which are filled
// elsewhere. It can be called repeatedly, but needs all widgets to exist.
void BasicSettingsTab::refresh()
{
    const bool loaded = m_state.isLoaded();
    // With an empty list the whole section disappears, its add chip included.
    m_roleSection->setVisible(!m_state.roles().isEmpty());
    m_maskSection->setVisible(!m_state.masks().isEmpty());
    // Without a selected id each chip is unchecked. setChecked() does not send clicked, so marking
    // a chip does not choose its entry again.
    auto mark = [](const QList<QAbstractButton *> &chips, const std::optional<QString> &id) {
        for (QAbstractButton *chip : chips)
            chip->setChecked(id && chip->property("configId").toString() == *id);
    };
    mark(m_roleChips, m_state.selectedRoleId());
    mark(m_maskChips, m_state.selectedMaskId());
    mark(m_apiChips, m_state.selectedApiId());

    // Role edits need the role editor, which its subsystem installs.
    const bool roleEditor = RolePages::hasEditor();
    const QString noRoleEditor =
        T::pick("角色编辑器尚不可用", "The role editor is not available yet");
    m_addRole->setEnabled(loaded && roleEditor);
    m_editRole->setEnabled(loaded && roleEditor);
    m_addRole->setToolTip(roleEditor ? T::pick("添加角色", "Add role") : noRoleEditor);
    m_editRole->setToolTip(roleEditor ? T::pick("编辑角色", "Edit role") : noRoleEditor);
    // Editing needs something chosen, so the chip is hidden, not just disabled, while no role is
    // selected. Masks and API configurations follow the same rule.
    m_editRole->setVisible(m_state.selectedRoleId().has_value());
    m_addMask->setEnabled(loaded);
    m_editMask->setEnabled(loaded);
    m_editMask->setVisible(m_state.selectedMaskId().has_value());
    // The API editor is a hook that may be empty; without one, both API chips are disabled.
    const bool apiEditor = bool(SettingsHooks::apiConfigEditor());
    m_addApi->setEnabled(loaded && apiEditor);
    m_editApi->setEnabled(loaded && apiEditor);
    m_editApi->setVisible(m_state.selectedApiId().has_value());
    // The chips show only an icon, so a screen reader gets its name from the tooltip. This has to
    // follow the tooltips set above; those of the mask and API chips come from retranslate(),
    // which calls refresh() after setting them.
    for (QToolButton *chip : {m_addRole, m_editRole, m_addMask, m_editMask, m_addApi, m_editApi})
        chip->setAccessibleName(chip->toolTip());

    refreshSwitches();

    const auto count = m_state.whole("recent_history_count");
    // Skips setting a value the slider already shows. After a drag to 7 the state holds 7 and the
    // slider reads 7.0, so the refresh that follows leaves the handle alone.
    if (m_slider->value() != double(count))
        m_slider->setValue(double(count));
    m_slider->setLabel(QString::number(count));
    m_sliderValue->setText(QString::number(count));
    m_sliderCaption->setText(
        count != 0 ? T::pick("引用最近 %1 条历史对话消息", "Reference recent %1 history conversation messages")
                         .arg(count)
                   : T::pick("不引用历史对话消息", "No reference history message"));
    // Hidden fields keep their text; validate() leaves them out on the same flag.
    m_overrideFields->setVisible(m_state.flag("override_global_settings"));
}

// Sets the four switches from the state and words the auto speech row according to whether speech
// can be used.
void BasicSettingsTab::refreshSwitches()
{
    const bool available = m_state.autoSpeechAvailable();
    const struct
    {
        ToggleSwitch *toggle;
        bool on;
    } switches[] = {
        {m_rolePlay->toggle, m_state.flag("role_play_enabled")},
        {m_stream->toggle, m_state.flag("stream_enabled")},
        {m_autoSpeech->toggle, available && m_state.flag("auto_speech_enabled")},
        {m_override->toggle, m_state.flag("override_global_settings")},
    };
    for (const auto &entry : switches) {
        // Without the blocker setChecked() would send toggled, and the handlers from the
        // constructor would write to the state in the middle of a refresh.
        const QSignalBlocker block(entry.toggle);
        entry.toggle->setChecked(entry.on);
    }
    m_autoSpeech->toggle->setEnabled(available);
    // Set here and not in retranslate() because the subtitle depends on availability;
    // retranslate() still gets here through refresh().
    m_autoSpeech->setTexts(
        T::pick("自动语音播放", "Auto speech"),
        available ? T::pick("开启后AI回复将自动播放语音",
                            "After enabling, AI will automatically play the voice")
                  : T::pick("需要选择有语音配置的角色和支持语音的API",
                            "You need to select a role with voice configuration and an API that "
                            "supports voice"));
}

// Sets the texts in the current language. It has to run after the widgets are built and may be
// repeated whenever the language changes.
void BasicSettingsTab::retranslate()
{
    m_chatIdCaption->setText(T::pick("当前对话ID：", "Conversation ID: "));
    m_roleCaption->setText(T::pick("选择角色（可选）", "Select role (optional)"));
    m_maskCaption->setText(T::pick("选择面具（可选）", "Select mask (optional)"));
    m_apiCaption->setText(T::pick("选择API配置（必选）", "Select API configuration (required)"));
    m_addMask->setToolTip(T::pick("添加面具", "Add Mask"));
    m_editMask->setToolTip(T::pick("编辑面具", "Edit Mask"));
    m_addApi->setToolTip(T::pick("添加API", "Add API"));
    m_editApi->setToolTip(T::pick("编辑API", "Edit API"));
    m_titleCaption->setText(T::pick("对话标题", "Chat title"));
    m_title->setPlaceholderText(T::pick("请输入对话标题", "Please enter chat title"));
    m_rolePlay->setTexts(T::pick("角色扮演模式", "Role play mode"),
                         T::pick("开启后AI将扮演所选角色进行对话",
                                 "After enabling, AI will play the selected role in the conversation"));
    m_stream->setTexts(T::pick("启用流式输出", "Enable stream output"),
                       T::pick("开启后AI将逐字输出对话内容",
                               "After enabling, AI will output the conversation content word by word"));
    m_sliderTitle->setText(T::pick("知识库引用对话条数：", "Knowledge base reference count: "));
    m_override->setTexts(T::pick("独立聊天设置", "Independent Chat Settings"),
                         T::pick("启用后将使用下方设置，否则使用全局设置",
                                 "When enabled, use settings below; otherwise use global settings"));
    m_maxTokensLabel->setText(T::pick("对话最大上行字数", "Conversation Max Tokens"));
    m_maxTokens->setPlaceholderText(T::pick("设置此对话的最大上行字数（默认使用全局设置）",
                                            "Set max tokens for this conversation (default uses "
                                            "global settings)"));
    m_maxTokensSuffix->setText(QStringLiteral("tokens"));
    m_historyCountLabel->setText(T::pick("对话历史消息条数", "Conversation History Count"));
    m_historyCount->setPlaceholderText(T::pick("设置此对话的历史消息条数（默认使用全局设置）",
                                               "Set history count for this conversation (default "
                                               "uses global settings)"));
    m_historyCountSuffix->setText(T::pick("条", ""));
    // Where the language has no word for the unit, the label is hidden so that it takes no room
    // beside the field.
    m_historyCountSuffix->setVisible(!m_historyCountSuffix->text().isEmpty());
    m_reset->setText(T::pick("重新初始化聊天", "Reinitialize chat"));
    // Comes after the tooltips above, which it copies into the accessible names, and renews the
    // texts that depend on the state, such as the slider caption.
    refresh();
    // A message on screen was worded earlier, so it is fetched again from the state; fields
    // without a visible message are left alone.
    for (Field field : {Field::MaxTokens, Field::HistoryCount})
        if (overrideErrorLabel(field)->isVisible())
            showOverrideError(field, true);
}

QLineEdit *BasicSettingsTab::overrideLine(Field field) const
{
    return field == Field::MaxTokens ? m_maxTokens : m_historyCount;
}

// Every field other than MaxTokens ends up at the history count, so a new Field value needs its
// own branch here and in overrideLine().
QLabel *BasicSettingsTab::overrideErrorLabel(Field field) const
{
    return field == Field::MaxTokens ? m_maxTokensError : m_historyCountError;
}

// Passing true does not force a message: the label appears only if the state reports an error for
// the field. With false, or with valid text, it is cleared and hidden.
void BasicSettingsTab::showOverrideError(Field field, bool show)
{
    const auto message = show ? m_state.overrideError(field) : std::nullopt;
    QLabel *label = overrideErrorLabel(field);
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
}

// Checks the override fields, shows their messages and returns whether all is valid. While the
// switch is off it clears both messages and returns true, even if the hidden text would not pass.
bool BasicSettingsTab::validate()
{
    bool valid = true;
    // Only fields on screen take part: the override fields while their switch is on.
    const bool shown = m_state.flag("override_global_settings");
    // The loop does not stop at the first error, so both messages are brought up to date in one
    // pass.
    for (Field field : {Field::MaxTokens, Field::HistoryCount}) {
        showOverrideError(field, shown);
        valid = valid && !(shown && m_state.overrideError(field));
    }
    // Focus goes to the first wrong field in page order. If the token limit is fine and only the
    // history count is wrong, the first label is hidden and the second field gets the focus.
    if (!valid) {
        if (m_maxTokensError->isVisible())
            m_maxTokens->setFocus();
        else
            m_historyCount->setFocus();
    }
    return valid;
}

// ---- Add and edit ----

void BasicSettingsTab::_showAddRoleDialog()
{
    openRoleEditor(false);
}

void BasicSettingsTab::_showEditRoleDialog()
{
    openRoleEditor(true);
}

void BasicSettingsTab::_showAddMaskDialog()
{
    openMaskEditor(false);
}

void BasicSettingsTab::_showEditMaskDialog()
{
    openMaskEditor(true);
}

void BasicSettingsTab::_showAddApiDialog()
{
    openApiEditor(false);
}

void BasicSettingsTab::_showEditApiDialog()
{
    openApiEditor(true);
}

// Each editor hands its results to the state as long as the page is open; an edit needs a
// chosen entry that is still listed.
void BasicSettingsTab::openRoleEditor(bool edit)
{
    // An add passes nullopt to the editor. An edit can find nothing as well, when the selected id
    // no longer matches a listed role, and then no editor opens.
    const auto role = edit ? m_state.selectedRole() : std::nullopt;
    if (!m_state.isLoaded() || (edit && !role))
        return;
    // The editor may call back after the state is gone. QPointer becomes null in that case, and
    // the result is dropped.
    QPointer<ChatSettingsState> state(&m_state);
    RolePages::EditorCallbacks callbacks;
    // One callback serves both uses; edit is copied so that a later save still knows which of them
    // it belongs to.
    callbacks.onSave = [state, edit](const Record &config, RoleSaveKind kind) {
        if (state)
            edit ? state->editRole(config, kind) : state->addRole(config, kind);
    };
    RolePages::openEditor(this, role, std::move(callbacks));
}

void BasicSettingsTab::openMaskEditor(bool edit)
{
    // Masks have a dialog of their own and no hook, so unlike roles and API configurations they
    // need no check for an installed editor.
    const auto mask = edit ? m_state.selectedMask() : std::nullopt;
    if (!m_state.isLoaded() || (edit && !mask))
        return;
    QPointer<ChatSettingsState> state(&m_state);
    MaskConfigDialog::open(this, mask, [state, edit](const Record &result) {
        if (state)
            edit ? state->editMask(result) : state->addMask(result);
    });
}

void BasicSettingsTab::openApiEditor(bool edit)
{
    const auto &editor = SettingsHooks::apiConfigEditor();
    const auto api = edit ? m_state.selectedApi() : std::nullopt;
    // The chips were enabled at the last refresh(), so the conditions are tested again at the
    // moment of opening. Calling an empty hook would throw if it is a std::function.
    if (!m_state.isLoaded() || !editor || (edit && !api))
        return;
    QPointer<ChatSettingsState> state(&m_state);
    editor(
        this, api,
        [state, edit](const Record &config) {
            if (state)
                edit ? state->editApi(config) : state->addApi(config);
        },
        {});
}

} // namespace vanti::ui
