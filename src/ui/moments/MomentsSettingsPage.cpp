/*
 * Builds the settings page of one role's moments and keeps two working copies: m_settings, handed
 * to the onSave callback on Save, and m_auto, written to the preferences by the page itself. The
 * constructor lays out the sections, then loads the API configs and the auto config at once and
 * the role's chats in a detached coroutine. Control handlers write into the working copies, and
 * the show… methods push those copies back into the controls, so state must change before they are
 * called. Switches of the auto config save at once, while a moved hour waits for the m_hourSave
 * timer. The ways out in this code, Save and a confirmed clear, go through leave().
 */
#include "ui/moments/MomentsSettingsPage.h"

#include "core/moments/MomentsChatSources.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ColorScheme.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/SettingsColumn.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/moments/MomentsAutoLogPage.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace vanti::ui {

namespace {

constexpr int kColumnWidth = 720;
const char *const kUnsplashDevelopers = "https://unsplash.com/developers";

// A row: a title with an optional explanation under it, and the switch at its end.
ToggleSwitch *switchRow(QVBoxLayout *column, QWidget *parent, const QString &title,
                        const QString &explanation, const QString &name)
{
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    addSettingsText(texts, parent, title, SettingsText::Line);
    if (!explanation.isEmpty())
        addSettingsText(texts, parent, explanation, SettingsText::Note);
    // The stretch gives the texts all spare width, which keeps the switch at the row's right end.
    row->addLayout(texts, 1);
    auto *toggle = new ToggleSwitch(parent);
    toggle->setObjectName(name);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    // The row is created without a parent; adding it to the column hands over its ownership.
    column->addLayout(row);
    return toggle;
}

QFrame *noteBox(QWidget *parent, const QString &name)
{
    auto *box = new QFrame(parent);
    box->setObjectName(name);
    const auto &s = ShellTheme::scheme();
    // The selector names this one frame. QLabel derives from QFrame, so a plain QFrame rule would
    // also paint the background and rounded corners on every label inside the box.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                           .arg(name, s.surfaceContainerHigh.name()));
    return box;
}

} // namespace

// m_settings is copied from m_inputs and not from the parameter, which has been moved from by
// then. This relies on m_inputs being declared before m_settings in the class.
MomentsSettingsPage::MomentsSettingsPage(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_settings(m_inputs.settings)
{
    setObjectName(QStringLiteral("momentsSettingsPage"));
    setWindowTitle(T::pick("朋友圈设置", "Moments settings"));
    QVBoxLayout *outer = PageTitleBar::layOutPage(this, windowTitle(), &m_bar);
    outer->setContentsMargins(0, 0, 0, 0);
    m_save = m_bar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, [this] { _handleSubmit(); });

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("momentsSettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 12, 16, 24);
    QVBoxLayout *column = addReadableColumn(contentLayout, content, kColumnWidth);
    column->setSpacing(8);
    // The order of these calls is the order of the sections from top to bottom. They only create
    // controls; the loads further down fill them, so all sections must exist first.
    buildApiSection(column);
    buildSourceSection(column);
    buildRecordsSection(column);
    buildImageSection(column);
    buildAutoSection(column);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // The hour sliders' handler starts this timer, so it is created before _loadAutoGenConfig sets
    // values on those sliders.
    m_hourSave = new QTimer(this);
    m_hourSave->setSingleShot(true);
    // Once the slider has rested, the whole auto config is written and not just the one hour that
    // moved.
    connect(m_hourSave, &QTimer::timeout, this, [this] { autoConfigChanged(); });

    _loadApiConfigs();
    _loadAutoGenConfig();
    showRecords();
    showImageBlock();
    // Reading the chats takes database calls, so it runs detached and the page shows before its
    // chat list is there. The coroutine can outlive the page and guards itself against that.
    runDetached(_loadRoleChats(), lcUi, QStringLiteral("加载角色对话列表失败: "));
}

MomentsSettingsPage::~MomentsSettingsPage()
{
    // The timer is a child object, deleted later by the base class destructor, so it is still
    // valid here.
    dropPendingSave();
}

MomentsSettingsPage *MomentsSettingsPage::open(Inputs inputs)
{
    auto *page = new MomentsSettingsPage(std::move(inputs));
    AppNavigator::pushOrShow(page, QSize(820, 720));
    return page;
}

// The navigator is looked up here and not in the constructor, because the page has no place in a
// navigator's widget tree until it has been pushed. The flag is set only when one is found, so a
// later show tries again, and the connection is made just once.
void MomentsSettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_watchingNavigator)
        return;
    // However the page leaves its navigator (back arrow, Alt+Left, Save, a confirmed clear),
    // an hour not yet saved is dropped with it.
    if (AppNavigator *navigator = AppNavigator::of(this)) {
        m_watchingNavigator = true;
        // The signal reports the removal of other pages too, hence the comparison with this page.
        connect(navigator, &AppNavigator::pageRemoved, this, [this](QWidget *page) {
            if (page == this)
                dropPendingSave();
        });
    }
}

// The running timer is the only sign of an unsaved hour; m_auto already holds the new value.
bool MomentsSettingsPage::hourSavePending() const
{
    return m_hourSave->isActive();
}

// Cancels the write but does not turn back m_auto, which keeps the moved hour. A
// _saveAutoGenConfig after this call still stores it, and _handleSubmit relies on that.
void MomentsSettingsPage::dropPendingSave()
{
    m_hourSave->stop();
}

// ---- Sections ----

void MomentsSettingsPage::buildApiSection(QVBoxLayout *column)
{
    // The column must already sit in a widget when a section is built, since that widget becomes
    // the parent of the section's controls.
    QWidget *parent = column->parentWidget();
    addSettingsText(column, parent, T::pick("API设置", "API Settings"), SettingsText::Heading);
    addSettingsText(column, parent,
                    T::pick("选择用于生成朋友圈内容的API配置（不选择时使用默认配置）",
                            "Select API for moments, if not selected, use the default API"),
                    SettingsText::Note);
    m_chipBox = new QWidget(parent);
    m_chipBox->setObjectName(QStringLiteral("apiChips"));
    m_chipFlow = new FlowLayout(m_chipBox, 8, 8);
    m_chipFlow->setContentsMargins(0, 4, 0, 4);
    column->addWidget(m_chipBox);
    m_noApiConfigs = addSettingsText(column, parent, T::pick("暂无API配置", "No API configs"),
                                     SettingsText::Note);
    m_noApiConfigs->setObjectName(QStringLiteral("noApiConfigs"));
    // Hidden until showApiConfigs knows whether there are configs, and then exactly one of the
    // chips and this line shows.
    m_noApiConfigs->hide();
    column->addSpacing(8);
}

void MomentsSettingsPage::buildSourceSection(QVBoxLayout *column)
{
    QWidget *parent = column->parentWidget();
    addSettingsText(column, parent, T::pick("来源对话", "Source Chat"), SettingsText::Heading);
    m_chatBox = new QComboBox(parent);
    m_chatBox->setObjectName(QStringLiteral("sourceChatBox"));
    m_chatBox->setPlaceholderText(T::pick("未选择（默认第一个对话）", "Not selected (default first dialog)"));
    // The width comes from the fixed count of 20 characters and not from the longest title, so a
    // long chat title cannot stretch the column.
    m_chatBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_chatBox->setMinimumContentsLength(20);
    column->addWidget(m_chatBox);
    // The activated signal comes only from the user's choice. Refilling the box in showRoleChats
    // therefore never overwrites the selected chat, as currentIndexChanged would.
    connect(m_chatBox, &QComboBox::activated, this, [this](int index) {
        // The row number serves directly as an index into m_roleChats, because showRoleChats adds
        // one row per chat in list order. Sorting or filtering only one of the two would select
        // the wrong chat.
        if (index >= 0 && index < m_roleChats.size())
            m_settings.selectedChatId = json::getString(m_roleChats[index], "id");
    });
    column->addSpacing(8);
}

void MomentsSettingsPage::buildRecordsSection(QVBoxLayout *column)
{
    QWidget *parent = column->parentWidget();
    addSettingsText(column, parent, T::pick("聊天记录数量", "Chat records count"),
                    SettingsText::Heading);
    m_recordsLine = addSettingsText(column, parent, {}, SettingsText::Line);
    m_recordsLine->setObjectName(QStringLiteral("recordsLine"));
    m_recordsSlider = new EnhancedSlider(parent);
    m_recordsSlider->setObjectName(QStringLiteral("recordsSlider"));
    m_recordsSlider->setRange(5, 100);
    // The range of 95 in 19 divisions gives marks 5 apart (5, 10, … 100), equal to the step. The
    // three values have to change together.
    m_recordsSlider->setDivisions(19);
    m_recordsSlider->setStep(5);
    m_recordsSlider->setDecimalPlaces(0);
    column->addWidget(m_recordsSlider);
    connect(m_recordsSlider, &EnhancedSlider::valueChanged, this, [this](double value) {
        // A typed value need not fall on a step: its whole part counts (7.9 -> 7).
        m_settings.maxChatRecords = int(std::trunc(value));
        // Brings the text and the slider back in line with the whole number just stored, so a
        // typed 7.9 is shown as 7.
        showRecords();
    });
    column->addSpacing(8);
}

void MomentsSettingsPage::buildImageSection(QVBoxLayout *column)
{
    QWidget *parent = column->parentWidget();
    addSettingsText(column, parent, T::pick("生成配图", "Generate attached image"),
                    SettingsText::Heading);
    m_imageSwitch = switchRow(column, parent, T::pick("为朋友圈动态自动生成配图", "Generate attached image for moments"),
                              {}, QStringLiteral("imageSwitch"));
    // This also runs when showImageBlock sets the switch from code. Qt emits toggled only on a
    // real change, so setting the value just stored ends the round trip.
    connect(m_imageSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        m_settings.enableImageGeneration = on;
        showImageBlock();
    });

    // Key field, error line and hint share one widget, so they appear and vanish together with the
    // picture switch.
    m_keyBlock = new QWidget(parent);
    m_keyBlock->setObjectName(QStringLiteral("accessKeyBlock"));
    auto *block = new QVBoxLayout(m_keyBlock);
    block->setContentsMargins(0, 8, 0, 0);
    block->setSpacing(6);
    addSettingsText(block, m_keyBlock, QStringLiteral("Unsplash Access Key"),
                    SettingsText::Heading);
    addSettingsText(
        block, m_keyBlock,
        T::pick("用于获取高质量配图的API密钥", "API key for fetching high-quality pictures"),
        SettingsText::Note);
    // From here on the field holds the current key. Typing does not update
    // m_settings.unsplashAccessKey, and _handleSubmit reads the text from the field.
    m_keyField = new QLineEdit(m_settings.unsplashAccessKey, m_keyBlock);
    m_keyField->setObjectName(QStringLiteral("accessKeyField"));
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(T::pick("请输入Unsplash Access Key", "Please enter Unsplash Access Key"));
    block->addWidget(m_keyField);
    m_keyError = addSettingsText(block, m_keyBlock, {}, SettingsText::Line);
    m_keyError->setObjectName(QStringLiteral("accessKeyError"));
    QPalette errorPalette = m_keyError->palette();
    errorPalette.setColor(QPalette::WindowText, ShellTheme::scheme().error);
    m_keyError->setPalette(errorPalette);
    m_keyError->hide();
    // The error from a refused Save goes away with the user's next keystroke. textEdited does not
    // fire for text set by code.
    connect(m_keyField, &QLineEdit::textEdited, m_keyError, &QWidget::hide);

    QFrame *hint = noteBox(m_keyBlock, QStringLiteral("accessKeyHint"));
    auto *hintLines = new QVBoxLayout(hint);
    hintLines->setContentsMargins(12, 10, 12, 10);
    hintLines->setSpacing(4);
    addSettingsText(hintLines, hint,
                    T::pick("如何获取Unsplash Access Key：", "How to get Unsplash Access Key:"),
                    SettingsText::Line)
        ->setStyleSheet(QStringLiteral("font-weight: bold;"));
    addSettingsText(hintLines, hint,
                    T::pick("1. 访问 ", "1. Visit ") + QLatin1String(kUnsplashDevelopers),
                    SettingsText::Note)
        ->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addSettingsText(hintLines, hint, T::pick("2. 创建新应用", "2. Create new application"),
                    SettingsText::Note);
    addSettingsText(hintLines, hint, T::pick("3. 复制Access Key", "3. Copy Access Key"),
                    SettingsText::Note);
    block->addWidget(hint);
    column->addWidget(m_keyBlock);
}

void MomentsSettingsPage::buildAutoSection(QVBoxLayout *column)
{
    QWidget *parent = column->parentWidget();
    addSettingsDivider(column, parent);
    // The automatic posting's texts exist in Chinese only.
    addSettingsText(column, parent, QStringLiteral("自动生成朋友圈"), SettingsText::Heading);
    m_autoSwitch = switchRow(column, parent, QStringLiteral("启用自动生成"),
                             QStringLiteral("开启后可设置定时自动生成朋友圈动态"), QStringLiteral("autoSwitch"));
    // Runs for clicks and for showAutoBlock's own setChecked. On load m_auto already holds the
    // stored value: a stored "on" flips the new switch, toggled(true) arrives, equals
    // m_auto.enabled and returns. Without this test, opening the page would write the config and
    // show the toast.
    connect(m_autoSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        if (on == m_auto.enabled)
            return;
        m_auto.enabled = on;
        showAutoBlock();
        autoConfigChanged();
    });

    // Must exist before buildGroupCard runs, as it is the parent of the cards. Hiding it hides all
    // groups, the note and the log button in one go.
    m_autoBlock = new QWidget(parent);
    m_autoBlock->setObjectName(QStringLiteral("autoBlock"));
    auto *block = new QVBoxLayout(m_autoBlock);
    block->setContentsMargins(0, 8, 0, 0);
    block->setSpacing(10);
    for (int i = 0; i < MomentsAutoSettings::kGroupCount; ++i)
        block->addWidget(buildGroupCard(i));

    QFrame *note = noteBox(m_autoBlock, QStringLiteral("autoNote"));
    auto *noteLines = new QVBoxLayout(note);
    noteLines->setContentsMargins(12, 10, 12, 10);
    noteLines->setSpacing(4);
    addSettingsText(noteLines, note, QStringLiteral("说明"), SettingsText::Line)
        ->setStyleSheet(QStringLiteral("font-weight: bold;"));
    addSettingsText(
        noteLines, note,
        T::pick("• 后台会定期检查，在设定时间的前后1小时内触发\n• 每天每个时间段只会生成一次\n"
                "• iOS在应用终止后可能无法触发，Android支持后台运行\n"
                "• 生成时将使用当前的朋友圈配置（API、对话来源等）",
                "• Background will check periodically, trigger within 1 hour before/after the set "
                "time\n"
                "• Each time period will only generate once per day\n"
                "• iOS may not trigger if app is terminated, Android supports background running\n"
                "• Will use current Moments configuration (API, conversation source, etc.) when "
                "generating"),
        SettingsText::Note);
    block->addWidget(note);

    m_logButton = new QPushButton(ShellTheme::icon(QStringLiteral("list")), T::pick("后台执行日志", "Background logs"),
                                  m_autoBlock);
    m_logButton->setObjectName(QStringLiteral("autoLogButton"));
    m_logButton->setCursor(Qt::PointingHandCursor);
    block->addWidget(m_logButton, 0, Qt::AlignLeft);
    connect(m_logButton, &QPushButton::clicked, this, [this] { _showAutoLog(); });
    column->addWidget(m_autoBlock);

    addSettingsDivider(column, parent);
    // Its parent is the section's widget and not m_autoBlock, so clearing stays available while
    // automatic posting is off.
    m_clearButton = new QPushButton(ShellTheme::icon(QStringLiteral("delete_sweep"), ShellTheme::scheme().onError),
                                    T::pick("清空朋友圈", "Clear moments"), parent);
    m_clearButton->setObjectName(QStringLiteral("clearMomentsButton"));
    m_clearButton->setCursor(Qt::PointingHandCursor);
    const auto &s = ShellTheme::scheme();
    m_clearButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                                "border-radius: 18px; padding: 8px 20px; }")
                                     .arg(s.error.name(), s.onError.name()));
    column->addWidget(m_clearButton, 0, Qt::AlignHCenter);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { _showClearDialog(); });
}

// Builds the card of one time group and records its controls in m_groups[index]. The handlers
// capture the index and look up m_auto.groups on each call, so they keep working after
// _loadAutoGenConfig has replaced m_auto as a whole.
QFrame *MomentsSettingsPage::buildGroupCard(int index)
{
    GroupControls &g = m_groups[index];
    g.card = new QFrame(m_autoBlock);
    g.card->setObjectName(QStringLiteral("timeGroup%1").arg(index));
    auto *card = new QVBoxLayout(g.card);
    card->setContentsMargins(14, 10, 14, 12);
    card->setSpacing(6);

    auto *header = new QHBoxLayout;
    // The null column leaves the label out of any layout, so that it can go into the header row
    // below.
    QLabel *title =
        addSettingsText(nullptr, g.card, QStringLiteral("时间段 ") + QString::number(index + 1),
                        SettingsText::Line);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    g.status = addSettingsText(nullptr, g.card, {}, SettingsText::Note);
    g.status->setObjectName(QStringLiteral("groupStatus"));
    header->addWidget(g.status);
    header->addStretch(1);
    g.enabled = new ToggleSwitch(g.card);
    g.enabled->setObjectName(QStringLiteral("groupSwitch"));
    header->addWidget(g.enabled);
    card->addLayout(header);

    g.details = new QWidget(g.card);
    auto *details = new QVBoxLayout(g.details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(4);
    auto *timeRow = new QHBoxLayout;
    auto *clock = new QLabel(g.details);
    clock->setPixmap(ShellTheme::icon(QStringLiteral("history"), ShellTheme::scheme().primary, 28).pixmap(28, 28));
    timeRow->addWidget(clock);
    g.time = new QLabel(g.details);
    g.time->setObjectName(QStringLiteral("groupTime"));
    QFont large = g.time->font();
    large.setPointSizeF(large.pointSizeF() * 1.8);
    large.setBold(true);
    g.time->setFont(large);
    timeRow->addWidget(g.time);
    timeRow->addStretch(1);
    details->addLayout(timeRow);
    addSettingsText(details, g.details, QStringLiteral("生成时间"), SettingsText::Note);
    g.slider = new EnhancedSlider(g.details);
    g.slider->setObjectName(QStringLiteral("hourSlider"));
    g.slider->setRange(0, 24);
    // 24 hours in 48 divisions give half-hour marks, matching the step of 0.5; 7.5 lies on a mark,
    // 7.25 between two.
    g.slider->setDivisions(48);
    g.slider->setStep(0.5);
    g.slider->setDecimalPlaces(1);
    details->addWidget(g.slider);
    g.notify = switchRow(details, g.details, QStringLiteral("发送本地通知"), {}, QStringLiteral("notifySwitch"));
    card->addWidget(g.details);

    // The comparison separates a user's change from showGroup setting the switch to the value
    // m_auto already has; only the former is saved.
    connect(g.enabled, &QAbstractButton::toggled, this, [this, index](bool on) {
        if (on == m_auto.groups[index].enabled)
            return;
        m_auto.groups[index].enabled = on;
        showGroup(index);
        autoConfigChanged();
    });
    connect(g.notify, &QAbstractButton::toggled, this, [this, index](bool on) {
        if (on == m_auto.groups[index].notify)
            return;
        // No other control depends on this flag, so the card needs no refresh before the save.
        m_auto.groups[index].notify = on;
        autoConfigChanged();
    });
    // Dragging can report many values in a row. Each goes into m_auto and the time label at once,
    // and only the write to the preferences is put off.
    connect(g.slider, &EnhancedSlider::valueChanged, this, [this, index](double hour) {
        m_auto.groups[index].hour = hour;
        showGroup(index);
        _debouncedAutoSave();
    });
    return g.card;
}

// ---- Showing the state ----

void MomentsSettingsPage::showApiConfigs()
{
    // The chips are deleted immediately and built anew, so this must not be called from a chip's
    // own click handler, which would destroy the sender in the middle of its signal. That handler
    // only moves the check mark.
    qDeleteAll(m_apiChips);
    m_apiChips.clear();
    for (const Record &config : m_apiConfigs) {
        auto *chip = new ChoiceChip(json::getString(config, "name"), std::nullopt, m_chipBox);
        chip->setObjectName(QStringLiteral("apiChip"));
        chip->setCheckable(true);
        const QString id = json::getString(config, "id");
        chip->setProperty("configId", id);
        // With no API config selected, or an id that is no longer in the list, the comparison is
        // false for every chip and none is checked.
        chip->setChecked(m_settings.selectedApiId == id);
        m_chipFlow->addWidget(chip);
        m_apiChips << chip;
        // The id is captured by value because it is local to this turn of the loop.
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            // A chosen chip stays chosen: a click on it changes nothing.
            m_settings.selectedApiId = id;
            // Qt has already flipped the clicked chip at this point, so a second click on the
            // chosen one has just unchecked it. Going over all chips checks it again and unchecks
            // the others.
            for (ChoiceChip *other : m_apiChips)
                other->setChecked(other->property("configId").toString() == id);
        });
    }
    m_chipBox->setVisible(!m_apiConfigs.isEmpty());
    m_noApiConfigs->setVisible(m_apiConfigs.isEmpty());
}

void MomentsSettingsPage::showRoleChats()
{
    m_chatBox->clear();
    // An index of -1 leaves the box without a selection, which makes the placeholder text appear.
    int current = -1;
    for (const Record &chat : m_roleChats) {
        const QString id = json::getString(chat, "id");
        // The count is taken before the item is added and so equals the row it is about to get:
        // with two rows present, the third chat gets index 2.
        if (m_settings.selectedChatId == id)
            current = m_chatBox->count();
        m_chatBox->addItem(json::getString(chat, "title"), id);
    }
    m_chatBox->setCurrentIndex(current);
}

void MomentsSettingsPage::showRecords()
{
    const QString line = T::pick("最大聊天记录: ", "Max chat records: ") + QString::number(m_settings.maxChatRecords);
    m_recordsLine->setText(line);
    m_recordsSlider->setValue(m_settings.maxChatRecords);
    m_recordsSlider->setLabel(line);
}

void MomentsSettingsPage::showImageBlock()
{
    m_imageSwitch->setChecked(m_settings.enableImageGeneration);
    m_keyBlock->setVisible(m_settings.enableImageGeneration);
    // Without this, an old error would reappear when the pictures are switched on again.
    if (!m_settings.enableImageGeneration)
        m_keyError->hide();
}

void MomentsSettingsPage::showAutoBlock()
{
    m_autoSwitch->setChecked(m_auto.enabled);
    m_autoBlock->setVisible(m_auto.enabled);
    // The groups are refreshed even while the block is hidden, so they are right as soon as it is
    // shown.
    for (int i = 0; i < MomentsAutoSettings::kGroupCount; ++i)
        showGroup(i);
}

// Copies one group from m_auto into its card and never the other way round. Callers store a new
// value in m_auto first; otherwise the old one would be put back into the control.
void MomentsSettingsPage::showGroup(int index)
{
    const MomentsTimeGroup &group = m_auto.groups[index];
    GroupControls &g = m_groups[index];
    g.status->setText(group.enabled ? QStringLiteral("已启用") : QStringLiteral("未启用"));
    g.enabled->setChecked(group.enabled);
    g.notify->setChecked(group.notify);
    const QString time = MomentsAutoSettings::timeText(group.hour);
    g.time->setText(time);
    g.slider->setValue(group.hour);
    g.slider->setLabel(time);
    g.details->setVisible(group.enabled);
    const auto &s = ShellTheme::scheme();
    const QColor border = group.enabled ? s.primary : s.outlineVariant;
    // An enabled card gets the primary colour at alpha 24 of 255, roughly 9 percent, mixed into
    // the surface colour beforehand. The mixing is needed because QColor::name() writes only red,
    // green and blue, so a transparent colour would end up in the style sheet at full strength.
    const QColor fill = group.enabled ? blendOver(QColor(s.primary.red(), s.primary.green(), s.primary.blue(), 24), s.surface)
                                      : s.surfaceContainer;
    // The object name, such as timeGroup0, limits the border and fill to the card and keeps them
    // off the labels inside it.
    g.card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                              .arg(g.card->objectName(), fill.name(), border.name()));
}

// ---- Loads ----

void MomentsSettingsPage::_loadApiConfigs()
{
    // Preferences are held in memory: the chips are there when the page first shows.
    try {
        StorageService storage;
        m_apiConfigs = storage.getApiConfigs();
        // The default is filled in only when no config is selected. It then counts as the
        // selection, so Save hands its id on even if the user never touched a chip.
        if (!m_settings.selectedApiId) {
            // A separate try, so that failing to read the default costs only the preselection and
            // not the list already loaded.
            try {
                const QString id = json::getString(storage.getDefaultApiConfig(), "id");
                if (!id.isEmpty())
                    m_settings.selectedApiId = id;
            } catch (const std::exception &e) {
                qCWarning(lcUi).noquote() << QStringLiteral("获取默认API配置失败: ") + describeError(e);
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << QStringLiteral("加载API配置失败: ") + describeError(e);
    }
    // Also reached after a failure, when the empty list makes the "No API configs" line appear.
    showApiConfigs();
}

void MomentsSettingsPage::_loadAutoGenConfig()
{
    try {
        StorageService storage;
        const Record byKey = storage.getMomentsAutoConfig(m_inputs.roleKey);
        // When name and key are the same, the first result is used again instead of reading the
        // same entry twice.
        const Record byName = m_inputs.roleName == m_inputs.roleKey ? byKey
                                                                    : storage.getMomentsAutoConfig(m_inputs.roleName);
        m_auto = MomentsAutoSettings::choose(byKey, byName);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << QStringLiteral("加载自动生成配置失败: ") + describeError(e);
    }
    // After a failed read m_auto still has its initial values, and the controls are set from
    // those.
    showAutoBlock();
}

QCoro::Task<void> MomentsSettingsPage::_loadRoleChats()
{
    // The page can be destroyed during any co_await. The guard turns null then, and the role's key
    // and name are copied into locals so that the loop needs no member of the page.
    QPointer<MomentsSettingsPage> self(this);
    const QString roleKey = m_inputs.roleKey;
    const QString roleName = m_inputs.roleName;
    // Held by the coroutine itself, so the storage service stays alive across the waits whatever
    // happens to the page.
    auto storage = std::make_shared<StorageService>();
    QList<Record> chats;
    try {
        auto listing = ChatMetaManager::instance().refreshChatRecords();
        const QList<Record> summaries = co_await std::move(listing);
        // The database has to be ready before the records are read one by one below.
        co_await storage->ensureDatabaseInitialized();
        for (const Record &summary : summaries) {
            const Record id = json::valueOrNull(summary, "id");
            if (!id.is_string())
                continue;
            const QString chatId = toQ(id.get_ref<const std::string &>());
            // The record without its messages says whose chat it is.
            auto reading = storage->dbService().getChatRecordData(chatId);
            const std::optional<Record> record = co_await std::move(reading);
            // Checked after each read, so closing the page also ends the remaining reads.
            if (!self)
                co_return;
            if (!record) // deleted since the list was read
                continue;
            // The same test as the generation's, so the chosen chat is one it will read.
            if (!MomentsChatSources::belongsToRole(*record, roleKey, roleName))
                continue;
            // The title is taken from the summary, then from the full record, and at last the id
            // stands in, so a row has some text even for an untitled chat.
            QString title = json::getString(summary, "title");
            if (title.isEmpty())
                title = json::getString(*record, "title");
            if (title.isEmpty())
                title = chatId;
            // Chats gather in a local list and reach m_roleChats only after the whole loop; an
            // exception halfway discards the partial list.
            chats << Record{{"id", toStd(chatId)}, {"title", toStd(title)}};
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << QStringLiteral("加载角色对话列表失败: ") + describeError(e);
        if (!self)
            co_return;
        // A failed read still counts as finished. The selected chat is left untouched here, so
        // Save hands back the earlier choice and does not lose it over an error.
        m_chatsLoaded = true;
        Q_EMIT roleChatsLoadedChanged();
        co_return;
    }
    if (!self)
        co_return;
    m_roleChats = chats;
    // A selection that is not among the role's chats, for instance a deleted one, is cleared, so a
    // later Save passes on no chat. This comes before showRoleChats, which reads the selection.
    if (m_settings.selectedChatId) {
        bool listed = false;
        for (const Record &chat : m_roleChats)
            listed = listed || json::getString(chat, "id") == *m_settings.selectedChatId;
        if (!listed)
            m_settings.selectedChatId.reset();
    }
    showRoleChats();
    m_chatsLoaded = true;
    // Emitted last, so listeners find the box filled and roleChatsLoaded() true.
    Q_EMIT roleChatsLoadedChanged();
}

// ---- Saves ----

void MomentsSettingsPage::_saveAutoGenConfig()
{
    try {
        StorageService storage;
        // The stored config is read afresh for each save, so toConfig receives what is in the
        // preferences now and not what the page loaded when it opened.
        storage.saveMomentsAutoConfig(m_inputs.roleKey, m_auto.toConfig(storage.getMomentsAutoConfig(m_inputs.roleKey)));
        // The role's config now lives under its key; the older one under its name goes (with
        // the next batched write of the preferences).
        if (m_inputs.roleName != m_inputs.roleKey && !m_inputs.roleName.isEmpty()) {
            // The names differ here. Were they equal, this could remove the very entry just
            // written. With key "a1" and name "Mia", moments_auto_config_Mia goes.
            auto removing = storage.prefs().removeLater(QStringLiteral("moments_auto_config_") + m_inputs.roleName);
            Q_UNUSED(removing);
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << QStringLiteral("保存自动生成配置失败: ") + describeError(e);
    }
}

void MomentsSettingsPage::autoConfigChanged()
{
    // All of m_auto is written, so flipping a switch while an hour is still waiting stores that
    // hour as well.
    _saveAutoGenConfig();
    ToastUtils::showInfo(T::pick("设置已保存", "Settings saved"));
}

void MomentsSettingsPage::_debouncedAutoSave()
{
    // Starting a running timer begins its wait again. Were the interval 500 ms and the moves at 0,
    // 200 and 400 ms, a single save would follow at 900 ms.
    m_hourSave->start(Intervals::current().momentsHourSaveMs);
}

void MomentsSettingsPage::_handleSubmit()
{
    // Checked before anything is saved or cancelled, so a refused Save leaves everything as it
    // was. A key of nothing but spaces counts as empty; with pictures switched off an empty key is
    // accepted.
    if (m_settings.enableImageGeneration && m_keyField->text().trimmed().isEmpty()) {
        m_keyError->setText(T::pick("启用配图时，Unsplash Access Key 不能为空", "Unsplash access key cannot be empty"));
        m_keyError->show();
        m_keyField->setFocus();
        return;
    }
    // The timer is stopped first because the next line writes the waiting hour directly; it would
    // otherwise be saved twice.
    dropPendingSave();
    _saveAutoGenConfig();
    MomentsPageState::Settings values = m_settings;
    // The trimmed text goes into the copy, also when pictures are off, so a key once entered is
    // kept for later.
    values.unsplashAccessKey = m_keyField->text().trimmed();
    if (m_inputs.onSave)
        m_inputs.onSave(values);
    // The page may be on its way to deletion after this, so no member is used below.
    leave();
    ToastUtils::showInfo(T::pick("配置保存成功", "Configuration saved successfully"));
}

TypedConfirmDialog *MomentsSettingsPage::_showClearDialog()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认清空朋友圈", "Confirm clear moments");
    texts.message = T::pick(QStringLiteral("确定要清空 ") + m_inputs.roleName + QStringLiteral(" 的所有朋友圈动态吗？"),
                            QStringLiteral("Confirm clear moments for ") + m_inputs.roleName);
    texts.instruction = T::pick("请输入\"clear\"以确认清空朋友圈", "Please enter \"clear\" to confirm clear moments");
    texts.hint = texts.instruction;
    texts.mismatchWarning = T::pick("确认词不正确", "Incorrect confirm word");
    // The word is the same in both languages, and each instruction text quotes it.
    texts.word = QStringLiteral("clear");
    texts.confirmLabel = T::pick("清空", "Clear");
    // With trimming off, spaces around the typed word count as part of it.
    texts.trimInput = false;
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("clearMomentsDialog"));
    // The dialog deletes itself on closing, so the returned pointer is good only while it is open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] {
        // Copied before leaving, since leave() may destroy the page and m_inputs with it. The
        // callback then runs from the local copy and touches nothing of the page.
        const std::function<void()> clearAll = m_inputs.onClearAll;
        leave();
        if (clearAll)
            clearAll();
    });
    // open() returns without waiting for the answer, which arrives through the accepted signal
    // above.
    dialog->open();
    return dialog;
}

QWidget *MomentsSettingsPage::_showAutoLog()
{
    return MomentsAutoLogPage::open();
}

void MomentsSettingsPage::leave()
{
    dropPendingSave();
    // The empty result tells the navigator nothing about the edits, which travel through onSave.
    // When there is nothing to pop, the page is a window of its own and is closed.
    if (!AppNavigator::popWithResult(this, QVariant()))
        close();
}

} // namespace vanti::ui
