/*
 * Builds a scrolling column of switches and sliders, each bound to one key of the page's state,
 * plus buttons that act on the chat's full-text index. User input goes into the state through
 * setValue(); the state's changed signal leads back to refresh(), which shows the values again.
 * The index has its own object, m_index, whose count and loading signals go to refreshIndex(). The
 * constructor creates the widgets without texts and ends with retranslate(), which fills in the
 * texts and then calls refresh(), so the widgets those two touch must exist by then.
 */
#include "ui/chatsettings/MemoryTab.h"

#include "core/chatsettings/MemoryIndexState.h"
#include "core/memory/MemoryService.h"
#include "core/platform/Bilingual.h"
#include "ui/chatsettings/SettingRows.h"
#include "ui/common/BusyButton.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ChatPages.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/RefreshWhenShown.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The rebuild's progress: a title, a turning spinner and the progress line. Neither Escape nor
// a click beside it closes it; the rebuild does when it ends.
class RebuildIndexDialog : public QDialog
{
public:
    // Holds no rebuild logic: the caller feeds the progress line through text() and ends the
    // dialog with finish(). The title is picked once here, so it keeps its language for as long as
    // the dialog lives.
    explicit RebuildIndexDialog(QWidget *parent)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("rebuildIndexDialog"));
        setModal(true);
        // Without a frame and with a translucent background, paintEvent() supplies the only
        // surface, and what lies behind shows at the rounded corners.
        setAttribute(Qt::WA_TranslucentBackground);
        setMinimumWidth(320);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 24);
        layout->setSpacing(0);
        auto *title = new QLabel(T::pick("重建索引", "Rebuild index"), this);
        QFont font = title->font();
        // Relative to the inherited font: a 10 point label font gives a 13 point title.
        font.setPointSizeF(font.pointSizeF() * 1.3);
        title->setFont(font);
        layout->addWidget(title);
        layout->addSpacing(20);
        layout->addWidget(new BusySpinner(this), 0, Qt::AlignHCenter);
        layout->addSpacing(16);
        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("rebuildProgressText"));
        m_text->setWordWrap(true);
        m_text->setAlignment(Qt::AlignHCenter);
        layout->addWidget(m_text);
    }

    QLabel *text() const { return m_text; }

    // The one way to close the dialog. The flag has to be set before close(), because closeEvent()
    // and reject() both test it. Deletion is deferred to the event loop, so the object stays valid
    // for the rest of the current call.
    void finish()
    {
        m_finishing = true;
        close();
        deleteLater();
    }

    // Escape arrives here through QDialog's key handling and is dropped. The base closeEvent()
    // also calls reject() on a visible dialog, so this override must let the call through once
    // finish() has begun.
    void reject() override
    {
        if (m_finishing)
            QDialog::reject();
    }

protected:
    // Covers close requests from the window system, which do not start at reject(). An ignored
    // event leaves the dialog open.
    void closeEvent(QCloseEvent *event) override
    {
        if (m_finishing)
            QDialog::closeEvent(event);
        else
            event->ignore();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ShellTheme::scheme().surfaceContainerHigh);
        // The half pixel inset keeps the antialiased edge within the widget's own area.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }

private:
    QLabel *m_text = nullptr;
    // Set once by finish() and never cleared, as the dialog is not used again afterwards.
    bool m_finishing = false;
};

// Makes a button with an icon but no text; retranslate() or refreshIndex() sets that. The style
// sheet fixes the ink colour, so the disabled state needs its own rule to look different.
QPushButton *indexButton(QWidget *parent, const QString &name, const QString &icon,
                         const QColor &fill, const QColor &ink)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(ShellTheme::icon(icon));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; "
                                         "border-radius: 8px; padding: 10px; }"
                                         "QPushButton:disabled { color: %3; }")
                              .arg(fill.name(), ink.name(),
                                   ShellTheme::scheme().onSurfaceVariant.name()));
    return button;
}

// Appends an empty, wrapping line to the column; refresh() writes the text, since it depends on
// the current slider value.
QLabel *hintLabel(QWidget *parent, QVBoxLayout *column)
{
    auto *hint = new QLabel(parent);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                            .arg(ShellTheme::scheme().onSurfaceVariant.name()));
    column->addWidget(hint);
    return hint;
}

// A group of rows shown only while its switch is on.
QVBoxLayout *addGroup(QWidget *parent, QVBoxLayout *column, QWidget **group)
{
    *group = new QWidget(parent);
    // The group widget goes back through the out parameter for showing and hiding, the layout as
    // the result for adding rows. Zero margins add no indent to the rows inside compared with
    // those outside the group.
    auto *inner = new QVBoxLayout(*group);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    column->addWidget(*group);
    return inner;
}

} // namespace

// The order of the addSwitch() calls matters beyond the layout: retranslate() pairs the switches
// with its text table by position.
MemoryTab::MemoryTab(ChatSettingsState &state, MemoryServiceSource memoryService, QWidget *parent)
    : QWidget(parent), m_state(state), m_memoryService(std::move(memoryService))
{
    setObjectName(QStringLiteral("memoryTab"));
    // Made for the chat id the state has at this moment and owned by the tab as its child.
    m_index = new MemoryIndexState(m_state.chatId(), this);
    QVBoxLayout *column = addScrollingColumn(this);
    QWidget *body = column->parentWidget();

    // Long-term memory.
    addSwitch(body, column, "long_term_memory_enabled");
    QVBoxLayout *longTerm = addGroup(body, column, &m_longTermGroup);
    addSwitch(m_longTermGroup, longTerm, "auto_extract_memory");
    addSwitch(m_longTermGroup, longTerm, "add_time_to_memory");
    // 29 divisions over 1 to 30 make each track step (30 - 1) / 29 = 1 message round.
    m_trigger = addIntegerSlider(m_longTermGroup, longTerm, "memory_extraction_trigger",
                                 QStringLiteral("triggerSlider"), 1, 30, 29, 1, 0,
                                 &m_triggerHeading, &m_triggerValue);
    m_triggerHint = hintLabel(m_longTermGroup, longTerm);
    m_minimum = addIntegerSlider(m_longTermGroup, longTerm, "memory_extraction_min_messages",
                                 QStringLiteral("minimumSlider"), 1, 30, 29, 1, 0,
                                 &m_minimumHeading, &m_minimumValue);
    m_minimumHint = hintLabel(m_longTermGroup, longTerm);
    // The buttons step as the track does: a step below one would be lost to the whole number.
    m_maxMemories = addIntegerSlider(m_longTermGroup, longTerm, "max_memories",
                                     QStringLiteral("maxMemoriesSlider"), 100, 5000, 49, 100, 1,
                                     &m_maxHeading, &m_maxValue);
    const auto &scheme = ShellTheme::scheme();
    m_manage = indexButton(m_longTermGroup, QStringLiteral("manageMemoryButton"),
                           QStringLiteral("lightbulb"), scheme.secondaryContainer,
                           scheme.onSurface);
    longTerm->addWidget(m_manage);
    connect(m_manage, &QPushButton::clicked, this, &MemoryTab::_openMemoryManagement);

    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant.name()));
    column->addWidget(divider);

    // Persistent memory.
    addSwitch(body, column, "persistent_memory_enabled");
    QVBoxLayout *persistent = addGroup(body, column, &m_persistentGroup);
    addSwitch(m_persistentGroup, persistent, "enable_full_text_search_tool");
    // Here (100 - 5) / 19 = 5, so both the track and the buttons move by five.
    m_context = addIntegerSlider(m_persistentGroup, persistent, "persistent_memory_context_count",
                                 QStringLiteral("contextSlider"), 5, 100, 19, 5, 1,
                                 &m_contextHeading, &m_contextValue);
    m_contextHint = hintLabel(m_persistentGroup, persistent);
    auto *buttons = new QHBoxLayout;
    m_clear = indexButton(m_persistentGroup, QStringLiteral("clearIndexButton"),
                          QStringLiteral("clear"), scheme.errorContainer, scheme.onSurface);
    m_rebuild = indexButton(m_persistentGroup, QStringLiteral("rebuildIndexButton"),
                            QStringLiteral("refresh"), scheme.primaryContainer,
                            scheme.onPrimaryContainer);
    buttons->addWidget(m_clear, 2);
    buttons->addWidget(m_rebuild, 1);
    persistent->addLayout(buttons);
    column->addStretch(1);
    connect(m_clear, &QPushButton::clicked, this, &MemoryTab::_clearPersistentMemoryIndex);
    // The task object is dropped at once. A QCoro task starts when it is called and runs on
    // without its handle, so the rebuild still completes.
    connect(m_rebuild, &QPushButton::clicked, this, [this] {
        auto rebuilding = _rebuildPersistentMemoryIndex();
        Q_UNUSED(rebuilding);
    });

    // Both signals lead to the light refreshIndex() instead of refresh(), as neither changes a
    // setting.
    connect(m_index, &MemoryIndexState::countChanged, this, &MemoryTab::refreshIndex);
    connect(m_index, &MemoryIndexState::loadingChanged, this, &MemoryTab::refreshIndex);
    // Behind another tab it follows the state once it is shown again.
    auto *refresher = new RefreshWhenShown(this, [this] { refresh(); });
    connect(&m_state, &ChatSettingsState::changed, refresher, &RefreshWhenShown::request);
    // The count follows the record once it is read, when persistent memory is on.
    connect(&m_state, &ChatSettingsState::loaded, this, [this] {
        if (m_state.flag("persistent_memory_enabled")) {
            auto loading = m_index->loadCountAsync();
            Q_UNUSED(loading);
        }
    });
    // Must stay last: it writes to the headings, hints, groups and buttons created above.
    retranslate();
}

// Defined here, where SwitchRow is a complete type; the header only forward declares it, and the
// unique_ptr in each Switch needs the full type to delete it.
MemoryTab::~MemoryTab() = default;

// The key is kept as a bare pointer, both in the entry and in the lambda, so it must outlive the
// tab; the callers pass string literals. The returned reference holds only until the next call,
// since push_back may move the vector's elements.
MemoryTab::Switch &MemoryTab::addSwitch(QWidget *body, QVBoxLayout *column, const char *key)
{
    Switch entry{key, std::make_unique<SwitchRow>(SwitchRow::add(body, column, {}, {}))};
    entry.row->toggle->setObjectName(QString::fromLatin1(key));
    connect(entry.row->toggle, &QCheckBox::toggled, this, [this, key](bool on) {
        m_state.setValue(key, on);
        // Switched on here, before it is saved: the count is shown at once.
        if (on && std::string_view(key) == "persistent_memory_enabled") {
            auto loading = m_index->loadCountAsync();
            Q_UNUSED(loading);
        }
    });
    m_switches.push_back(std::move(entry));
    return m_switches.back();
}

// Hands the created heading and value labels back through the out parameters, so that
// retranslate() can set the heading and refresh() the number. As with addSwitch(), the lambda
// keeps the key pointer, which has to stay valid as long as the tab.
EnhancedSlider *MemoryTab::addIntegerSlider(QWidget *body, QVBoxLayout *column, const char *key,
                                            const QString &name, int min, int max, int divisions,
                                            int step, int decimals, QLabel **heading,
                                            QLabel **value)
{
    EnhancedSlider *slider =
        addSliderRow(body, column, heading, value, name, min, max, divisions, step, decimals);
    // Whole numbers only: a typed 1234.9 keeps 1234.
    connect(slider, &EnhancedSlider::valueChanged, this,
            [this, key](double number) { m_state.setValue(key, Record(number)); });
    return slider;
}

ToggleSwitch *MemoryTab::toggle(std::string_view key) const
{
    return SwitchRow::toggleFor(m_switches, key);
}

// Copies the state into the widgets and never the other way round. Hidden groups are updated too,
// so their rows are already current when their switch is turned on.
void MemoryTab::refresh()
{
    for (const Switch &entry : m_switches) {
        // Without the blocker setChecked() would emit toggled, which writes the value back to the
        // state and, for persistent memory, also starts a count load.
        const QSignalBlocker quiet(entry.row->toggle);
        entry.row->toggle->setChecked(m_state.flag(entry.key));
    }
    m_longTermGroup->setVisible(m_state.flag("long_term_memory_enabled"));
    m_persistentGroup->setVisible(m_state.flag("persistent_memory_enabled"));

    const qint64 trigger = m_state.whole("memory_extraction_trigger");
    showSlider(m_trigger, m_triggerValue, double(trigger), QString::number(trigger));
    m_triggerHint->setText(ChatSettingsState::extractionTriggerHint(trigger));
    const qint64 minimum = m_state.whole("memory_extraction_min_messages");
    showSlider(m_minimum, m_minimumValue, double(minimum), QString::number(minimum));
    m_minimumHint->setText(ChatSettingsState::extractionMinimumHint(minimum));
    const qint64 maximum = m_state.whole("max_memories");
    showSlider(m_maxMemories, m_maxValue, double(maximum), QString::number(maximum));
    const qint64 context = m_state.whole("persistent_memory_context_count");
    showSlider(m_context, m_contextValue, double(context), QString::number(context));
    m_contextHint->setText(ChatSettingsState::memoryContextHint(context));
    refreshIndex();
}

// Runs on index signals and at the end of refresh(), so it derives everything from m_index anew
// and can be called at any time after construction.
void MemoryTab::refreshIndex()
{
    const bool loading = m_index->isLoading();
    BusyButton::setBusy(m_clear, loading);
    // Rebuilding is held back during a load and allowed again by the call that finds loading over.
    m_rebuild->setEnabled(!loading);
    if (loading) {
        m_clear->setText(T::pick("加载中...", "Loading..."));
    } else {
        m_clear->setIcon(ShellTheme::icon(QStringLiteral("clear")));
        m_clear->setText(MemoryIndexState::clearButtonText(m_index->indexedCount()));
    }
}

// Also serves as the constructor's last step. Texts that depend on a value, namely the hints and
// the label of the clear button, are not set here but by the refresh() at the end, which must
// therefore stay.
void MemoryTab::retranslate()
{
    struct Texts
    {
        const char *zh, *en, *subZh, *subEn;
    };
    // One row per switch, in the order the constructor adds them: index 0 is
    // long_term_memory_enabled, index 3 persistent_memory_enabled.
    static const Texts texts[] = {
        {"开启长期记忆", "Enable long-term memory", "开启后AI将记住之前的对话内容",
         "After enabling, AI will remember the previous conversation content"},
        {"自动提取记忆", "Auto extract memory", "开启后每次对话后自动提取记忆，关闭后只加载已有记忆",
         "After enabling, AI will automatically extract memory after each conversation, and only "
         "load existing memory after disabling"},
        {"记忆追加时间", "Add time to memory",
         "开启后自动为长期记忆添加时间标记，关闭后只保存纯文本记忆",
         "After enabling, AI will automatically add time tags to long-term memory, and only "
         "save pure text memory after disabling"},
        {"启用永久记忆", "Enable persistent memory",
         "基于全文检索实现，可自动搜索历史对话作为上下文，默认只对开启后的对话建立索引。系统会自动去"
         "重，避免与当前上下文重复",
         "Based on full-text search: earlier conversation is searched automatically and loaded "
         "as context. By default only messages sent after enabling are indexed. Duplicates of "
         "the current context are left out automatically"},
        {"启用全文检索工具", "Enable full text search tool", "允许AI使用整句进行全文检索·依赖索引",
         "Allow AI to use full text search (requires index)"},
    };
    // The loop is bounded by the switches, not the table, so a new switch needs its row in texts
    // at the same position; otherwise the index would run past the array.
    for (std::size_t i = 0; i < m_switches.size(); ++i)
        m_switches[i].row->setTexts(T::pick(texts[i].zh, texts[i].en),
                                    T::pick(texts[i].subZh, texts[i].subEn));
    m_triggerHeading->setText(T::pick("记忆提取触发轮次：", "Memory extraction count: "));
    m_minimumHeading->setText(T::pick("记忆提取对话最小条数：", "Minimum extraction count"));
    m_maxHeading->setText(T::pick("长期记忆最大数量：", "Maximum number of long-term memories: "));
    m_contextHeading->setText(
        T::pick("载入记忆上下文条数：", "Memory context messages to load: "));
    m_manage->setText(T::pick("管理长期记忆", "Manage long term memory"));
    // Asked only at construction and on a language change, so the opener has to be installed
    // before the tab is built for the button to start out enabled.
    const bool canManage = ChatPages::hasMemoryManagementOpener();
    m_manage->setEnabled(canManage);
    m_manage->setToolTip(canManage ? QString()
                                   : T::pick("长期记忆管理页面尚不可用",
                                             "The long-term memory page is not available yet"));
    m_rebuild->setText(T::pick("重建索引", "Rebuild index"));
    refresh();
}

void MemoryTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void MemoryTab::_openMemoryManagement()
{
    // The source is asked on each click, so the page gets the service current at that time. An
    // empty std::function would throw when called, hence the test and the fresh service in its
    // place.
    const std::shared_ptr<MemoryService> service =
        m_memoryService ? m_memoryService() : std::make_shared<MemoryService>();
    ChatPages::openMemoryManagement(m_state.chatId(), service);
}

// The tab can be destroyed while the rebuild is awaited. Everything used after the co_await is
// therefore reached through a QPointer, held in the coroutine's own frame.
QCoro::Task<void> MemoryTab::_rebuildPersistentMemoryIndex()
{
    if (m_rebuildDialog)
        co_return; // one rebuild at a time (the dialog is modal; a second click is a script's)
    QPointer<MemoryTab> self(this);
    auto *dialog = new RebuildIndexDialog(this);
    m_rebuildDialog = dialog;
    QPointer<RebuildIndexDialog> shown(dialog);
    // Connected before rebuild() is called, because that runs at once up to its first suspension
    // and may report progress by then. The dialog is the context object, so the connection ends
    // with it.
    connect(m_index, &MemoryIndexState::progressTextChanged, dialog,
            [dialog](const QString &text) { dialog->text()->setText(text); });
    // Narrows the application-wide modality from the constructor to this window. It has to precede
    // show(), as a change on a visible window does not take effect until it is hidden and shown
    // again.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // Placed after show(), when the layout has given the dialog its size. For an 800 by 600 window
    // at (100, 100) the centre is (499, 399); a 320 by 200 dialog has its own at (159, 99), so its
    // corner goes to (340, 300).
    dialog->move(window()->mapToGlobal(window()->rect().center()) - dialog->rect().center());
    auto rebuilding = m_index->rebuild();
    co_await std::move(rebuilding);
    // As a child of the tab the dialog may have been deleted along with it, which leaves this
    // pointer null.
    if (shown)
        shown->finish();
    // Clearing the member lets the next rebuild start. It happens before the event loop can carry
    // out the deferred deletion, so rebuildDialog() does not hand out a deleted dialog.
    if (self)
        m_rebuildDialog = nullptr;
}

// The count in the question is the one at opening time. The confirm callback holds the index
// through a QPointer and does nothing if the index has been destroyed by then.
QMessageBox *MemoryTab::_clearPersistentMemoryIndex()
{
    QPointer<MemoryIndexState> index(m_index);
    return openConfirmBox(this, QStringLiteral("clearIndexDialog"),
                          T::pick("确认清空", "Confirm clear"),
                          MemoryIndexState::clearConfirmationText(m_index->indexedCount()),
                          [index] {
                              if (!index)
                                  return;
                              auto clearing = index->clear();
                              Q_UNUSED(clearing);
                          });
}

} // namespace vanti::ui
