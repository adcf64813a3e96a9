/*
 * Fills a form with chips from the stored role, mask and API lists and turns the choices made
 * there into a stored chat record. The choices live in m_form: a click or switch writes there
 * first, and where other parts of the dialog may depend on the change, sync() then shows the whole
 * form again. buildUi() has to run before _initServices(), which fills the boxes and sets the
 * widgets made there. Saving is a coroutine that can outlast the dialog, so it works on its own
 * copies across the wait.
 */
#include "ui/chatlist/ChatRecordDialog.h"

#include "core/chatlist/NewChatRecordBuilder.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/StorageService.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsCard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kDialogFormWidth = 620;
// Dynamic property that carries a config's id on its chip; the click handlers and sync() read it
// back to match the chip with the form.
const char *const kConfigId = "configId";

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // QLabel otherwise guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setContentsMargins(0, 12, 0, 2);
    return label;
}

// A missing or null id gives an empty string; any other value is turned into text, because chips
// and form compare ids as strings.
QString configId(const Record &config)
{
    const auto it = config.find("id");
    return it == config.end() || it->is_null() ? QString() : json::toText(*it);
}

// A list read for the dialog; an unreadable stored list shows as empty, with the reason.
template <typename Read>
QList<Record> readList(Read read)
{
    try {
        return read();
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatRecordDialog - a list cannot be read:" << e.what();
        ToastUtils::showError(describeError(e));
        return {};
    }
}

} // namespace

ChatRecordDialog::ChatRecordDialog(SaveCallback onSave, const std::optional<QString> &initialRoleId,
                                   QWidget *parent)
    : QDialog(parent), m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("ChatRecordDialog"));
    buildUi();
    _initServices(initialRoleId);
    resize(680, 780);
}

ChatRecordDialog::~ChatRecordDialog() = default;

ChatRecordDialog *ChatRecordDialog::open(QWidget *parent, SaveCallback onSave,
                                         const std::optional<QString> &initialRoleId)
{
    // With WA_DeleteOnClose set below, the returned pointer dangles once the dialog has closed; a
    // caller that keeps it should hold it in a QPointer.
    auto *dialog = new ChatRecordDialog(std::move(onSave), initialRoleId, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Without a parent there is no window to block, so the dialog blocks the whole application
    // instead.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->show();
    return dialog;
}

void ChatRecordDialog::_initServices(const std::optional<QString> &initialRoleId)
{
    StorageService storage;
    // Each list is guarded on its own: if the masks cannot be read, the roles and API configs
    // still get their chips.
    QList<Record> roles = readList([&] { return storage.getRoleConfigs(); });
    QList<Record> masks = readList([&] { return storage.getMaskConfigs(); });
    QList<Record> apis = readList([&] { return storage.getApiConfigs(); });
    m_form.load(std::move(roles), std::move(masks), std::move(apis),
                storage.getGroupChatEnabled(), initialRoleId,
                storage.getDefaultDisplaySettings());
    // Runs after load(), because the chips are made from the lists the form now holds. It only
    // appends, so a second call would show each chip twice.
    buildChips();
    sync();
}

void ChatRecordDialog::buildUi()
{
    const QString title = T::pick("新建对话", "New conversation");
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // m_save is filled in through the passed address, so this call has to come before the connect
    // below.
    m_titleBar = PageTitleBar::forDialog(this, title, &m_save);
    connect(m_save, &QPushButton::clicked, this, [this] {
        auto submit = _handleSubmit();
        Q_UNUSED(submit); // runs on; it catches its own failures
    });
    layout->addWidget(m_titleBar);

    QVBoxLayout *column = addFormColumn(this, layout, kDialogFormWidth);
    QWidget *form = column->parentWidget();
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(6);

    // Starts empty, as its text depends on the form; sync() sets it.
    m_rolesLabel = sectionLabel(QString(), form);
    m_rolesLabel->setObjectName(QStringLiteral("rolesLabel"));
    column->addWidget(m_rolesLabel);
    m_roleBox = new QWidget(form);
    m_roleBox->setObjectName(QStringLiteral("roleChips"));
    // Constructing a layout with a widget installs it there, so no pointer is kept. buildChips()
    // casts m_roleBox->layout() back to FlowLayout, and the same holds for the mask and API boxes;
    // another layout type here would break those casts.
    new FlowLayout(m_roleBox);
    column->addWidget(m_roleBox);

    m_masksLabel = sectionLabel(T::pick("选择面具（可选）", "Select mask (optional)"), form);
    column->addWidget(m_masksLabel);
    m_maskBox = new QWidget(form);
    m_maskBox->setObjectName(QStringLiteral("maskChips"));
    new FlowLayout(m_maskBox);
    column->addWidget(m_maskBox);

    // This heading is not kept in a member: sync() hides the role and mask headings when their
    // lists are empty, but this one stays.
    column->addWidget(
        sectionLabel(T::pick("选择API配置（必选）", "Select API configuration (required)"), form));
    m_apiBox = new QWidget(form);
    m_apiBox->setObjectName(QStringLiteral("apiChips"));
    new FlowLayout(m_apiBox);
    column->addWidget(m_apiBox);

    column->addSpacing(10);
    m_systemPrompt = new TextareaWithFullScreen(form);
    m_systemPrompt->setObjectName(QStringLiteral("systemPrompt"));
    m_systemPrompt->setLabel(T::pick("对话提示词（可选）", "System prompt (optional)"));
    m_systemPrompt->setHint(
        T::pick("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation"));
    m_systemPrompt->setMaxLines(3);
    // Typing is stored without a sync(), which does not show the prompt anyway.
    connect(m_systemPrompt, &TextareaWithFullScreen::textEdited, this,
            [this](const QString &text) { m_form.systemPrompt = text; });
    column->addWidget(m_systemPrompt);
    column->addSpacing(6);

    // The switches and the ratio of a single chat.
    m_singleBox = new QWidget(form);
    // The single-chat controls share one parent, so sync() can swap them all for the group note
    // with one setVisible() each.
    auto *single = new QVBoxLayout(m_singleBox);
    single->setContentsMargins(0, 0, 0, 0);
    single->setSpacing(8);
    m_rolePlay = addSwitchCard(m_singleBox, single, T::pick("角色扮演模式", "Role play mode"));
    m_rolePlay->setObjectName(QStringLiteral("rolePlaySwitch"));
    connect(m_rolePlay, &QCheckBox::toggled, this, [this](bool on) {
        // setChecked() in sync() emits toggled as a user's click does. Without this test the
        // handler would start a nested sync(), which would also clear m_syncing while the outer
        // pass is still running.
        if (m_syncing)
            return;
        // The change goes through a method of the form rather than a plain field, so the full
        // sync() shows whatever state that method leaves.
        m_form.setRolePlayEnabled(on);
        sync();
    });
    m_newTopic = addSwitchCard(m_singleBox, single, T::pick("显示新话题按钮", "Show new topic button"),
                               T::pick("开启后在输入框左侧显示按钮",
                                       "After enabling, a button will be displayed on the left side "
                                       "of the input box"));
    m_newTopic->setObjectName(QStringLiteral("newTopicSwitch"));
    // sync() uses this value for nothing but the switch itself, so storing it is enough.
    connect(m_newTopic, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_form.allowNewTopic = on;
    });
    m_memory = addSwitchCard(m_singleBox, single, T::pick("开启长期记忆", "Enable long-term memory"),
                             T::pick("开启后AI将记住之前的对话内容",
                                     "After enabling, AI will remember the previous conversation "
                                     "content"));
    m_memory->setObjectName(QStringLiteral("memorySwitch"));
    connect(m_memory, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_form.longTermMemoryEnabled = on;
    });

    auto *ratioCard = new QFrame(m_singleBox);
    ratioCard->setObjectName(QStringLiteral("settingsCard"));
    ratioCard->setStyleSheet(settingsCardStyle());
    auto *ratioLayout = new QVBoxLayout(ratioCard);
    ratioLayout->setContentsMargins(16, 10, 16, 10);
    auto *ratioHead = new QHBoxLayout;
    auto *ratioHeading = new QLabel(T::pick("聊天显示比例", "Chat display ratio"), ratioCard);
    ratioHeading->setStyleSheet(QStringLiteral("background: transparent;"));
    ratioHead->addWidget(ratioHeading, 1);
    m_ratioValue = new QLabel(ratioCard);
    m_ratioValue->setObjectName(QStringLiteral("ratioValue"));
    m_ratioValue->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                    .arg(ShellTheme::scheme().primary.name()));
    ratioHead->addWidget(m_ratioValue);
    ratioLayout->addLayout(ratioHead);
    m_ratio = new EnhancedSlider(ratioCard);
    m_ratio->setObjectName(QStringLiteral("ratioSlider"));
    m_ratio->setRange(10, 100);
    // 90 divisions over the range 10 to 100 make each one (100 - 10) / 90 = 1, in line with the
    // step, so the slider moves in whole percents.
    m_ratio->setDivisions(90);
    m_ratio->setStep(1);
    m_ratio->setDecimalPlaces(0);
    connect(m_ratio, &EnhancedSlider::valueChanged, this, [this](double value) {
        if (m_syncing)
            return;
        // Three texts depend on the ratio. Dragging to 75 stores 75, and sync() then writes "75%"
        // to the slider's label and to m_ratioValue and refreshes the text below.
        m_form.chatDisplayRatio = value;
        sync();
    });
    ratioLayout->addWidget(m_ratio);
    m_ratioText = new QLabel(ratioCard);
    m_ratioText->setObjectName(QStringLiteral("ratioText"));
    m_ratioText->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                   .arg(ShellTheme::scheme().onSurfaceVariant.name()));
    ratioLayout->addWidget(m_ratioText);
    single->addWidget(ratioCard);
    column->addWidget(m_singleBox);

    // A group room: a note in place of the switches.
    m_groupNote = new QFrame(form);
    m_groupNote->setObjectName(QStringLiteral("groupNote"));
    QColor tint = ShellTheme::scheme().primaryContainer;
    // 110 of 255 is about 43 percent opacity. name(QColor::HexArgb) below carries it into the
    // style sheet; the default name() would drop the alpha.
    tint.setAlpha(110);
    m_groupNote->setStyleSheet(
        QStringLiteral("QFrame#groupNote { background: %1; border-radius: 12px; }")
            .arg(tint.name(QColor::HexArgb)));
    auto *note = new QHBoxLayout(m_groupNote);
    note->setContentsMargins(14, 12, 14, 12);
    auto *noteIcon = new QLabel(m_groupNote);
    noteIcon->setPixmap(ShellTheme::icon(QStringLiteral("lightbulb"), ShellTheme::scheme().primary, 22)
                            .pixmap(22, 22));
    noteIcon->setStyleSheet(QStringLiteral("background: transparent;"));
    note->addWidget(noteIcon, 0, Qt::AlignTop);
    auto *noteText = new QLabel(T::pick("群聊模式已自动开启全屏显示，关闭长期记忆",
                                        "Group chat mode has automatically enabled full screen "
                                        "display, closed long term memory"),
                                m_groupNote);
    noteText->setWordWrap(true);
    noteText->setStyleSheet(QStringLiteral("background: transparent;"));
    note->addWidget(noteText, 1);
    column->addWidget(m_groupNote);
    // Takes up the spare height, so the remaining controls stay at the top when sync() hides some
    // of them.
    column->addStretch(1);
}

ChoiceChip *ChatRecordDialog::addChip(QWidget *host, FlowLayout *flow, const Record &config,
                                      bool withAvatar)
{
    // std::nullopt stands for a chip without an avatar, as for API configs, and is distinct from
    // an avatar reference that happens to be empty.
    const std::optional<QString> avatar =
        withAvatar ? std::optional<QString>(json::getString(config, "avatar")) : std::nullopt;
    auto *chip = new ChoiceChip(json::getString(config, "name"), avatar, host);
    chip->setProperty(kConfigId, configId(config));
    flow->addWidget(chip);
    return chip;
}

void ChatRecordDialog::buildChips()
{
    auto *roleFlow = static_cast<FlowLayout *>(m_roleBox->layout());
    for (const Record &role : m_form.roles) {
        ChoiceChip *chip = addChip(m_roleBox, roleFlow, role, true);
        // The form, not the chip's checked state, decides whether a click chooses or releases the
        // role. The chip may already have flipped its own mark, so sync() sets every mark again
        // from the form.
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            const QString id = chip->property(kConfigId).toString();
            if (m_form.isRoleSelected(id))
                m_form.releaseRole(id);
            else
                m_form.chooseRole(id);
            sync();
        });
        m_roleChips.append(chip);
    }
    auto *maskFlow = static_cast<FlowLayout *>(m_maskBox->layout());
    for (const Record &mask : m_form.masks) {
        ChoiceChip *chip = addChip(m_maskBox, maskFlow, mask, true);
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            const QString id = chip->property(kConfigId).toString();
            // The form holds a single mask id: clicking the chosen mask releases it, and clicking
            // another goes to chooseMask().
            if (m_form.selectedMaskId == id)
                m_form.releaseMask(id);
            else
                m_form.chooseMask(id);
            sync();
        });
        m_maskChips.append(chip);
    }
    auto *apiFlow = static_cast<FlowLayout *>(m_apiBox->layout());
    for (const Record &api : m_form.apiConfigs) {
        ChoiceChip *chip = addChip(m_apiBox, apiFlow, api, false);
        // There is no release branch as for roles and masks: an API config is required, so a click
        // always goes to chooseApi().
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            m_form.chooseApi(chip->property(kConfigId).toString());
            sync();
        });
        m_apiChips.append(chip);
    }
}

// Shows the form as it stands: which chips are marked, which parts show, the switches.
void ChatRecordDialog::sync()
{
    // Stays set for the whole pass, so that the switch and slider handlers ignore changes made
    // here. The chips need no such guard: they listen to clicked, which setChecked() does not
    // emit.
    m_syncing = true;
    m_rolesLabel->setText(m_form.rolesLabel());
    m_rolesLabel->setVisible(!m_form.roles.isEmpty());
    m_roleBox->setVisible(!m_form.roles.isEmpty());
    for (ChoiceChip *chip : m_roleChips)
        chip->setChecked(m_form.isRoleSelected(chip->property(kConfigId).toString()));
    m_masksLabel->setVisible(!m_form.masks.isEmpty());
    m_maskBox->setVisible(!m_form.masks.isEmpty());
    for (ChoiceChip *chip : m_maskChips)
        chip->setChecked(m_form.selectedMaskId == chip->property(kConfigId).toString());
    for (ChoiceChip *chip : m_apiChips)
        chip->setChecked(m_form.selectedApiId == chip->property(kConfigId).toString());

    // Exactly one of the two is shown, the single-chat controls or the group note.
    const bool group = m_form.isGroup();
    m_singleBox->setVisible(!group);
    m_groupNote->setVisible(group);
    // The role play switch's card shows only while a role is chosen.
    m_rolePlay->parentWidget()->setVisible(!m_form.selectedRoleIds.isEmpty());
    m_rolePlay->setChecked(m_form.rolePlayEnabled);
    m_newTopic->setChecked(m_form.allowNewTopic);
    m_memory->setChecked(m_form.longTermMemoryEnabled);
    // The cast cuts off a fraction instead of rounding: 72.9 would read "72%", while the slider
    // below still gets the exact value.
    const QString percent = QString::number(qint64(m_form.chatDisplayRatio)) + QStringLiteral("%");
    m_ratio->setLabel(percent);
    m_ratio->setValue(m_form.chatDisplayRatio);
    m_ratioValue->setText(percent);
    m_ratioText->setText(m_form.displayRatioText());
    // Has to be reached on every path; an early return above would leave the switches and the
    // slider ignoring the user.
    m_syncing = false;
}

QCoro::Task<void> ChatRecordDialog::_handleSubmit()
{
    // The disabled button stops only clicks; this method is public, so the flag also covers direct
    // calls.
    if (m_saving)
        co_return;
    m_saving = true;
    m_save->setEnabled(false);
    // Taken before the wait, because afterwards `this` may be gone and only the QPointer can tell.
    QPointer<ChatRecordDialog> self(this);
    // Kept here: the dialog may be closed while the record is being stored.
    const SaveCallback onSave = m_onSave;
    // Read once more, so the record gets what the field holds now even if a change did not arrive
    // through textEdited.
    m_form.systemPrompt = m_systemPrompt->text();
    // Built before the wait and kept in the coroutine's frame: it outlasts the dialog, and onSave
    // receives the same record that was stored.
    const Record record =
        NewChatRecordBuilder().build(m_form, StorageService().getDefaultDisplaySettings());
    bool stored = false;
    // Both the call and the wait are inside the try, so a failure at either point is logged,
    // reported and leaves `stored` false.
    try {
        auto storing = ChatMetaManager::instance().addChatRecord(record);
        co_await std::move(storing);
        stored = true;
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatRecordDialog - the new chat was not stored:" << e.what();
        ErrorHooks::handleUncaught(describeError(e));
    }
    // Comes before the check of `self` because the record exists even if the dialog was closed
    // meanwhile, and the caller still has to hear of it. The callback might also close the dialog,
    // which the check below then notices.
    if (stored && onSave)
        onSave(record);
    if (!self)
        co_return;
    // Members may be used again from here. The saving state is reset before the signal, so a
    // listener finds isSaving() false. After a failure the form keeps its choices and Save can be
    // pressed again.
    m_saving = false;
    m_save->setEnabled(true);
    Q_EMIT submitFinished(stored);
    if (stored)
        accept();
}

} // namespace vanti::ui
