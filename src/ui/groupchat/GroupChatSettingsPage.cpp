/*
 * Builds the settings form of one group room and writes its values back to the room's session. Two
 * kinds of change live side by side: the mask, the API and the history limits go to the session as
 * soon as they are chosen, while the sliders, the streaming switch and the prompt wait for the
 * Save button. Saving and resetting are coroutines that may outlast the page, so they hold guarded
 * pointers and check them after waiting. Both end by closing the page when they succeed and leave
 * it open when they fail.
 */
#include "ui/groupchat/GroupChatSettingsPage.h"

#include "core/groupchat/GroupChatSession.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/groupchat/RoomDialogs.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Keeps only the digits of what is typed or pasted.
void acceptDigitsOnly(QLineEdit *field)
{
    // textEdited fires for user input and not for setText(), so the correction does not call this
    // handler again. Pasting "1a2" leaves "12".
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString &text) {
        QString digits;
        for (const QChar c : text) {
            if (c >= u'0' && c <= u'9')
                digits += c;
        }
        if (digits != text)
            field->setText(digits);
    });
}

} // namespace

// The chosen ids and the lists of masks and APIs have to be loaded before buildUi(), which creates
// the chips from them. The lists are read once, so a chip's index stays valid for the life of the
// page.
GroupChatSettingsPage::GroupChatSettingsPage(GroupChatSession &session, QWidget *parent)
    : QWidget(parent), m_session(&session)
{
    setObjectName(QStringLiteral("groupChatSettingsPage"));
    const Record record = session.workingRecord();
    m_maskId = json::getString(record.value("mask", Record::object()), "id");
    m_apiId = json::getString(record.value("api", Record::object()), "id");
    StorageService storage;
    m_masks = storage.getMaskConfigs();
    m_apis = storage.getApiConfigs();
    buildUi();
}

// Shows the page in the navigator of the given widget, or in the global one when no widget is
// given. Without a navigator it becomes a window of its own that deletes itself on closing.
GroupChatSettingsPage *GroupChatSettingsPage::open(GroupChatSession &session, QWidget *from)
{
    auto *page = new GroupChatSettingsPage(session);
    if (AppNavigator *nav = from ? AppNavigator::of(from) : AppNavigator::instance()) {
        nav->push(page);
        return page;
    }
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(560, 860);
    page->show();
    return page;
}

void GroupChatSettingsPage::buildUi()
{
    PageTitleBar *bar = nullptr;
    QVBoxLayout *outer = PageTitleBar::layOutPage(this, T::pick("群聊设置", "Group chat settings"), &bar);
    m_save = bar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, [this] {
        // A QCoro task starts at once and runs on after its Task object is gone, so the local may
        // end with this handler.
        auto saving = save();
        Q_UNUSED(saving);
    });
    QVBoxLayout *column = addFormColumn(this, outer, 720);
    column->setSpacing(10);
    const Record record = m_session->workingRecord();

    // The mask is optional, so its section is left out when there are none; the API section below
    // is shown even when empty.
    if (!m_masks.isEmpty()) {
        column->addWidget(makeBoldLabel(T::pick("选择面具（可选）", "Select mask (optional)"), this));
        auto *chips = new QWidget(this);
        auto *flow = new FlowLayout(chips);
        for (int i = 0; i < m_masks.size(); ++i) {
            const Record &mask = m_masks[i];
            auto *chip = new ChoiceChip(json::getString(mask, "name"),
                                        json::getString(mask, "avatar"), chips);
            chip->setObjectName(QStringLiteral("maskChip"));
            // The test for an empty id keeps a mask stored without an id from looking chosen when
            // no mask is.
            chip->setChecked(!m_maskId.isEmpty() && json::getString(mask, "id") == m_maskId);
            // Captures the index, not the loop's reference; pickMask() looks the mask up again.
            connect(chip, &ChoiceChip::clicked, this, [this, i] { pickMask(i); });
            flow->addWidget(chip);
            m_maskChips << chip;
        }
        column->addWidget(chips);
    }

    column->addWidget(
        makeBoldLabel(T::pick("选择API配置（必选）", "Select API configuration (required)"), this));
    {
        auto *chips = new QWidget(this);
        auto *flow = new FlowLayout(chips);
        for (int i = 0; i < m_apis.size(); ++i) {
            auto *chip = new ChoiceChip(json::getString(m_apis[i], "name"), std::nullopt, chips);
            chip->setObjectName(QStringLiteral("apiChip"));
            chip->setChecked(!m_apiId.isEmpty() && json::getString(m_apis[i], "id") == m_apiId);
            connect(chip, &ChoiceChip::clicked, this, [this, i] { pickApi(i); });
            flow->addWidget(chip);
            m_apiChips << chip;
        }
        column->addWidget(chips);
    }

    m_history = new QPushButton(
        T::pick("群聊历史消息和上行字数设置", "Group chat history and tokens settings"), this);
    m_history->setObjectName(QStringLiteral("historyButton"));
    connect(m_history, &QPushButton::clicked, this, [this] { openHistoryDialog(); });
    column->addWidget(m_history);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("historySummary"));
    m_summary->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);
    // Filled once by hand; the connection below covers later changes of the session.
    refreshSummary();
    connect(m_session.data(), &GroupChatSession::stateChanged, this,
            &GroupChatSettingsPage::refreshSummary);

    column->addWidget(makeBoldLabel(T::pick("背景设置", "Background settings"), this));
    column->addWidget(new QLabel(T::pick("背景模糊强度", "Background blur strength"), this));
    m_blur = new EnhancedSlider(this);
    m_blur->setObjectName(QStringLiteral("blurSlider"));
    // A range of 20 in 20 divisions gives whole steps, matching the step of 1. The opacity slider
    // below does the same with 0 to 1 in 10 divisions of 0.1.
    m_blur->setRange(0, 20);
    m_blur->setDivisions(20);
    m_blur->setStep(1);
    m_blur->setDecimalPlaces(1);
    m_blur->setValue(m_session->backgroundBlur());
    column->addWidget(m_blur);
    column->addWidget(new QLabel(T::pick("背景透明度", "Background opacity"), this));
    m_opacity = new EnhancedSlider(this);
    m_opacity->setObjectName(QStringLiteral("opacitySlider"));
    m_opacity->setRange(0, 1);
    m_opacity->setDivisions(10);
    m_opacity->setStep(0.1);
    m_opacity->setDecimalPlaces(1);
    m_opacity->setValue(m_session->backgroundOpacity());
    // Shows the fraction as a percentage, 0.7 as "70%". Rounding matters because a product can
    // fall just short of a whole number: 0.29 * 100 would be cut to 28.
    auto labelOpacity = [this](double value) {
        m_opacity->setLabel(QString::number(qRound(value * 100)) + u'%');
    };
    // The value was set before the signal is connected, so the first label needs a direct call.
    labelOpacity(m_opacity->value());
    connect(m_opacity, &EnhancedSlider::valueChanged, this, labelOpacity);
    column->addWidget(m_opacity);

    column->addWidget(makeBoldLabel(T::pick("AI回复设置", "AI reply settings"), this));
    {
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->addWidget(new QLabel(T::pick("流式输出", "Streaming output"), this));
        auto *subtitle = new QLabel(
            T::pick("开启后AI回复将逐字显示，关闭后等待完整回复",
                    "After enabling, AI reply will be displayed word by word, and after "
                    "disabling, wait for the complete reply"),
            this);
        subtitle->setWordWrap(true);
        subtitle->setStyleSheet(QStringLiteral("color: gray;"));
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        m_streaming = new ToggleSwitch(this);
        m_streaming->setObjectName(QStringLiteral("streamingSwitch"));
        m_streaming->setChecked(m_session->enableStreaming());
        row->addWidget(m_streaming);
        column->addLayout(row);
    }

    m_prompt = new TextareaWithFullScreen(this);
    m_prompt->setObjectName(QStringLiteral("systemPrompt"));
    m_prompt->setLabel(T::pick("对话提示词（可选）", "System prompt (optional)"));
    m_prompt->setHint(T::pick("在本对话中生效的系统提示词",
                              "System prompt that takes effect in this conversation"));
    m_prompt->setMaxLines(5);
    m_prompt->setText(json::getString(record, "system_prompt"));
    column->addWidget(m_prompt);

    m_reset = new QPushButton(T::pick("重新初始化聊天", "Reinitialize chat"), this);
    m_reset->setObjectName(QStringLiteral("resetButton"));
    connect(m_reset, &QPushButton::clicked, this, [this] { openResetDialog(); });
    column->addWidget(m_reset);
    column->addStretch(1);
}

// Applies the choice to the session at once, without waiting for Save. The index counts in
// m_masks, which has the same order as the chips.
void GroupChatSettingsPage::pickMask(int index)
{
    if (!m_session)
        return;
    const QString id = json::getString(m_masks[index], "id");
    if (!m_maskId.isEmpty() && id == m_maskId) {
        // A tap on the chosen mask takes it away.
        m_maskId.clear();
        // An empty optional tells the session that no mask is chosen.
        m_session->selectMask(std::nullopt);
    } else {
        m_maskId = id;
        m_session->selectMask(m_masks[index]);
    }
    // All chips are set again from the id, so the mark leaves the former choice and a mask just
    // taken away ends up unmarked.
    for (int i = 0; i < m_maskChips.size(); ++i)
        m_maskChips[i]->setChecked(!m_maskId.isEmpty() &&
                                   json::getString(m_masks[i], "id") == m_maskId);
}

// Like pickMask(), this reaches the session at once, but there is no way back to having no API.
void GroupChatSettingsPage::pickApi(int index)
{
    if (!m_session)
        return;
    const QString id = json::getString(m_apis[index], "id");
    // The API is required: a tap on the chosen one keeps it.
    if (id != m_apiId || m_apiId.isEmpty()) {
        m_apiId = id;
        m_session->selectApiConfig(m_apis[index]);
    }
    // Runs after a repeated tap too, so the marks follow m_apiId whatever the click did to the
    // chip.
    for (int i = 0; i < m_apiChips.size(); ++i)
        m_apiChips[i]->setChecked(json::getString(m_apis[i], "id") == m_apiId);
}

void GroupChatSettingsPage::refreshSummary()
{
    // With the session gone the label keeps its last text.
    if (!m_session)
        return;
    m_summary->setText(T::pick("当前设置：每个角色历史消息数 ",
                               "Current settings: each role history message count ") +
                       QString::number(m_session->historyCount()) +
                       T::pick("，最大上行字数 ", ", maximum upstream word count ") +
                       QString::number(m_session->maxTokens()));
}

// Each value falls back on its own when toInt() fails, which happens for an empty field and for a
// number beyond the range of int. "12" with an empty budget gives {12, 5000}.
std::pair<int, int> GroupChatSettingsPage::historyValues(const QString &count, const QString &budget)
{
    bool countOk = false;
    bool budgetOk = false;
    const int c = count.toInt(&countOk);
    const int b = budget.toInt(&budgetOk);
    return {countOk ? c : 5, budgetOk ? b : 5000};
}

// Edits the two history limits in a dialog that saves them itself, apart from the page's Save
// button. It opens without blocking, so the caller gets the dialog while it is still showing, and
// it deletes itself on closing.
QDialog *GroupChatSettingsPage::openHistoryDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("historyDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("群聊设置", "Group chat settings"));
    auto *layout = new QVBoxLayout(dialog);
    // Adds a label, a digits-only field and a help line, in that order. Capturing by reference is
    // sound because the helper is called within this method alone.
    auto addField = [&](const QString &label, const QString &help, const QString &hint, int value,
                        const char *name) {
        layout->addWidget(new QLabel(label, dialog));
        auto *field = new QLineEdit(QString::number(value), dialog);
        field->setObjectName(QString::fromLatin1(name));
        field->setPlaceholderText(hint);
        acceptDigitsOnly(field);
        layout->addWidget(field);
        auto *helpLine = new QLabel(help, dialog);
        helpLine->setWordWrap(true);
        helpLine->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
        layout->addWidget(helpLine);
        return field;
    };
    QLineEdit *count = addField(
        T::pick("每个角色的历史消息数量", "History messages per role"),
        T::pick(
            "每个角色能看到的最近消息数量，建议设置较小值",
            "Each role can see the recent message count, it is recommended to set a smaller value"),
        T::pick("请输入群聊历史消息数（默认20）",
                "Please enter the number of group chat history records (default 20)"),
        m_session ? m_session->historyCount() : 20, "historyCount");
    QLineEdit *budget =
        addField(T::pick("每个角色的最大上行字数", "Most characters sent per role"),
                 T::pick("发送给每个角色的最大上下文长度，建议设置较小值",
                         "Send the maximum context length to each role, it is recommended to set a "
                         "smaller value"),
                 T::pick("请输入群聊最大上行字数（默认20000）",
                         "Please enter the maximum number of tokens (default 20000)"),
                 m_session ? m_session->maxTokens() : 20000, "maxTokens");
    QPushButton *save = addCancelSaveRow(dialog, layout);
    // The dialog is the context object, so the connection ends with it and the captured fields are
    // alive whenever this runs.
    connect(save, &QPushButton::clicked, dialog, [this, dialog, count, budget] {
        // The fields are read before accept() closes the dialog that owns them.
        const auto [historyCount, maxTokens] = historyValues(count->text(), budget->text());
        dialog->accept();
        if (!m_session)
            return;
        // An exception must not leave a slot and pass through Qt's event loop, so a failure ends
        // here as a log line and a toast. The dialog is closed by then.
        try {
            m_session->saveHistorySettings(historyCount, maxTokens);
            ToastUtils::showInfo(T::pick("群聊设置已保存", "Group chat settings saved"));
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "Saving the group chat settings failed:" << e.what();
            ToastUtils::showError(T::pick("保存失败：", "Save failed: ") +
                                  QString::fromUtf8(e.what()));
        }
    });
    dialog->open();
    return dialog;
}

TypedConfirmDialog *GroupChatSettingsPage::openResetDialog()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认重置", "Confirm Reset");
    texts.instruction = T::pick("请输入\u201creset\u201d以确认重置对话：",
                                "Please enter \"reset\" to confirm reset the conversation:");
    texts.hint = texts.instruction;
    texts.mismatchWarning = T::pick("聊天记录重置失败", "Chat record reset failed");
    texts.word = QStringLiteral("reset");
    texts.confirmLabel = T::pick("重置", "Reset");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("resetDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The reset hangs on the accepted signal, so dismissing the dialog changes nothing. The page
    // is the receiver, which drops the connection if the page goes first.
    connect(dialog, &QDialog::accepted, this, [this] {
        auto resetting = reset();
        Q_UNUSED(resetting);
    });
    dialog->open();
    return dialog;
}

// Stops the running turn, waits until the session is idle, clears the chat and then closes the
// page. After the first wait the page may be gone, so the code from there on uses the local
// pointers and no members.
QCoro::Task<void> GroupChatSettingsPage::reset()
{
    QPointer<GroupChatSettingsPage> self(this);
    QPointer<GroupChatSession> session = m_session;
    if (!session)
        co_return;
    // A running turn would go on writing into the messages being cleared: it ends first.
    session->stop();
    // The state is tested again after each signal, since busyChanged by itself does not prove that
    // sending has ended. An idle session skips the wait.
    while (session && session->isSending()) {
        auto ending = qCoro(session.data(), &GroupChatSession::busyChanged);
        co_await std::move(ending);
    }
    // The loop also ends when the session was destroyed, and then there is nothing left to reset.
    if (!session)
        co_return;
    try {
        auto resetting = session->resetChat();
        co_await std::move(resetting);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Resetting the group room failed:" << e.what();
        ToastUtils::showError(T::pick("聊天记录重置失败", "Chat record reset failed"));
        // A failed reset leaves the page open, so the user can try again.
        co_return;
    }
    // The toast does not need the page, so the result is reported even if the page was closed in
    // the meantime.
    ToastUtils::showInfo(T::pick("聊天记录已重置", "Chat record reset success"));
    if (self)
        self->closePage();
}

QCoro::Task<void> GroupChatSettingsPage::save()
{
    // The flag refuses a second save while the first is still waiting, for instance after a double
    // click on the button.
    if (m_saving || !m_session)
        co_return;
    m_saving = true;
    QPointer<GroupChatSettingsPage> self(this);
    // The values are copied out of the widgets before the first wait, because the widgets may not
    // exist after it.
    GroupRoomSettings settings;
    settings.backgroundBlur = m_blur->value();
    settings.backgroundOpacity = m_opacity->value();
    settings.enableStreaming = m_streaming->isChecked();
    // A prompt of nothing but spaces is saved as an empty one.
    settings.systemPrompt = m_prompt->text().trimmed();
    try {
        auto saving = m_session->saveSettings(settings);
        co_await std::move(saving);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Saving the group room settings failed:" << e.what();
        ToastUtils::showError(T::pick("保存失败：", "Save failed: ") + QString::fromUtf8(e.what()));
        // Lowering the flag lets the user save again after a failure. It goes through the guarded
        // pointer because the page may be gone by now.
        if (self)
            self->m_saving = false;
        co_return;
    }
    // From here on members are used, so a page destroyed during the wait has to stop at this
    // point.
    if (!self)
        co_return;
    m_saving = false;
    // Emitted before closing, while the page is sure to be alive for its receivers.
    Q_EMIT saved();
    closePage();
}

// Pops the page when it is on top of its navigator and not the last one there. At index 2 of 3 it
// is popped; at index 1 of 3 a pop would take away the page above it, so nothing happens. A page
// outside a navigator is a window and is closed.
void GroupChatSettingsPage::closePage()
{
    AppNavigator *nav = AppNavigator::of(this);
    if (nav && nav->indexOf(this) == nav->count() - 1 && nav->count() > 1)
        nav->pop();
    else if (!nav)
        close();
}

} // namespace vanti::ui
