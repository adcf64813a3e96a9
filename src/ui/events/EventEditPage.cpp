/*
 * Builds the dialog for adding or changing one event and keeps all entries in m_state, which a
 * save works from instead of the widgets. The constructor lays out the screen and calls buildForm,
 * which fills each input from the state before connecting it to write back. Content that depends
 * on a chosen type sits in two host widgets, one for unlocking and one for completing, and is
 * rebuilt from the state. Handlers inside a host queue that rebuild, because it removes the very
 * widget that is sending the signal. Saving is a coroutine, so it checks after waiting that the
 * page still exists.
 */
#include "ui/events/EventEditPage.h"

#include "core/events/EventBookEditorState.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/UrlImagePreview.h"
#include "ui/events/EventPageParts.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vanti::ui {

namespace {

constexpr int kFormWidth = 820;
constexpr int kAreaLines = 10;
constexpr int kConditionLines = 5;
constexpr int kPreviewSize = 32;
// Only an upper limit: the unlock list shrinks to its rows while they need less.
constexpr int kUnlockListHeight = 300;
// An exact height: the completion list keeps it however few rows it has.
constexpr int kCompleteListHeight = 200;

// Number 12 with the title "Rain" gives "#12 Rain". List rows and chips both use it, so an event
// reads the same in either place.
QString eventLabel(const Record &event)
{
    return QLatin1Char('#') + QString::number(EventRecord::eventNumber(event)) + QLatin1Char(' ') +
           EventRecord::text(event, "title");
}

// The caller still has to add the label to a layout; the parent only owns it. The name becomes the
// object name, by which the label can be found.
QLabel *centredNote(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(0, 12, 0, 12);
    return label;
}

// Shows label(code) but stores the code itself as item data, so the handlers put codes such as
// "events" into the state and not the displayed text.
void fillTypePicker(QComboBox *picker, const QStringList &codes,
                    QString (*label)(const QString &), const QString &current)
{
    for (const QString &code : codes)
        picker->addItem(label(code), code);
    // A stored type the picker does not offer leaves it without a selection.
    picker->setCurrentIndex(picker->findData(current));
}

// The text is set before the caller connects textEdited, so filling the area cannot write back
// into the state.
TextareaWithFullScreen *makeArea(const QString &label, const QString &hint, int lines,
                                 const QString &text, const char *name, QWidget *parent)
{
    auto *area = new TextareaWithFullScreen(parent);
    area->setObjectName(QLatin1String(name));
    area->setLabel(label);
    area->setHint(hint);
    area->setMaxLines(lines);
    area->setText(text);
    return area;
}

// The starting text goes in through the constructor, before a caller can connect to the field, so
// creating it triggers no handler.
QLineEdit *makeField(const QString &text, const QString &hint, const char *name, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    return field;
}

} // namespace

// m_state takes over both arguments before the body runs, so isNew() can already choose the title.
// buildForm comes last because it needs the column and the form layout that layOutFormScreen
// returns.
EventEditPage::EventEditPage(std::shared_ptr<EventBookEditorState> editor,
                             std::optional<Record> event, QWidget *parent)
    : QDialog(parent), m_state(std::move(editor), std::move(event))
{
    setObjectName(QStringLiteral("eventEditPage"));
    const FormScreenParts parts = layOutFormScreen(
        this,
        m_state.isNew() ? T::pick("添加事件", "Add Event") : T::pick("编辑事件", "Edit Event"),
        QSize(900, 760), QSize(520, 480), kFormWidth, [this] {
            // The callback is an ordinary function and cannot wait for the coroutine, so the task
            // is handed over to run on its own. A second press during a running save ends at the
            // m_saving check.
            runDetached(save(), lcUi, QStringLiteral("Saving an event"));
        });
    m_save = parts.save;
    m_save->setText(T::pick("保存", "Save"));
    buildForm(parts.column, parts.form);
}

// Works from top to bottom, and each input follows the same order: create it with the value from
// m_state, connect it, add it to the form. For the preview and both condition editors the host and
// its layout must exist before the first rebuild call, since the rebuild methods use them without
// a check.
void EventEditPage::buildForm(QWidget *column, QVBoxLayout *form)
{
    form->addWidget(makeBoldLabel(T::pick("事件编号", "Event Number"), column));
    m_number = makeField(m_state.numberText, T::pick("请输入事件编号", "Please enter the event number"),
                         "numberField", column);
    // This is a hint for on-screen keyboards and rejects nothing typed on a hardware one, so the
    // number is kept as text in the state.
    m_number->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    connect(m_number, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state.numberText = text; });
    form->addWidget(m_number);

    form->addWidget(makeBoldLabel(T::pick("事件名称", "Event Name"), column));
    m_title = makeField(m_state.titleText, T::pick("请输入事件名称", "Please enter the event name"),
                        "titleField", column);
    connect(m_title, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state.titleText = text; });
    form->addWidget(m_title);

    m_scene = makeArea(T::pick("事件场景", "Event Scene"),
                       T::pick("请输入事件场景（将代替角色卡中的场景字段）",
                               "Please enter the event scene (will replace the scene field in the "
                               "character card)"),
                       kAreaLines, m_state.sceneText, "sceneArea", column);
    connect(m_scene, &TextareaWithFullScreen::textEdited, this,
            [this](const QString &text) { m_state.sceneText = text; });
    form->addWidget(m_scene);

    m_processPrompt = makeArea(
        T::pick("历史后处理指令", "Process Prompt"),
        T::pick("请输入历史后处理指令（将代替角色卡中的历史后处理指令）",
                "Please enter the process prompt (will replace the process prompt in the "
                "character card)"),
        kAreaLines, m_state.processPromptText, "processPromptArea", column);
    connect(m_processPrompt, &TextareaWithFullScreen::textEdited, this,
            [this](const QString &text) { m_state.processPromptText = text; });
    form->addWidget(m_processPrompt);

    form->addWidget(makeBoldLabel(T::pick("背景图片", "Background Image"), column));
    m_background = makeField(m_state.backgroundText,
                             T::pick("请输入背景图片URL(可选)",
                                     "Please enter the background image URL(optional)"),
                             "backgroundField", column);
    // The state is updated first because the preview is built from m_state.backgroundText, not
    // from the signal's argument. This runs on each change of the text, so every typed character
    // replaces the preview.
    connect(m_background, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state.backgroundText = text;
        rebuildBackgroundPreview();
    });
    form->addWidget(m_background);
    auto *note = new QLabel(T::pick("当事件处于激活状态时，此图片将显示在聊天界面背景上方",
                                    "When the event is active, this image will be displayed "
                                    "above the chat interface background"),
                            column);
    note->setObjectName(QStringLiteral("backgroundNote"));
    note->setWordWrap(true);
    form->addWidget(note);
    m_previewHost = new QWidget(column);
    m_previewHost->setObjectName(QStringLiteral("backgroundPreviewHost"));
    auto *previewLayout = new QVBoxLayout(m_previewHost);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    form->addWidget(m_previewHost);
    rebuildBackgroundPreview();
    form->addSpacing(8);

    form->addWidget(makeBoldLabel(T::pick("解锁类型:", "Unlock Type:"), column));
    m_unlockType = new QComboBox(column);
    m_unlockType->setObjectName(QStringLiteral("unlockTypePicker"));
    // Strong focus leaves out the wheel, so scrolling the form with the pointer over the picker
    // does not pull the keyboard focus into it.
    m_unlockType->setFocusPolicy(Qt::StrongFocus);
    fillTypePicker(m_unlockType, EventEditState::unlockTypeCodes(),
                   &EventEditState::unlockTypeText, m_state.unlockType);
    // activated is sent for a choice by the user, not for setCurrentIndex, so preselecting a type
    // in code never ends up here. The rebuild can run at once because the picker lies outside the
    // host that gets cleared.
    connect(m_unlockType, &QComboBox::activated, this, [this](int index) {
        m_state.unlockType = m_unlockType->itemData(index).toString();
        rebuildUnlockEditor();
    });
    form->addWidget(m_unlockType);
    form->addWidget(makeBoldLabel(T::pick("解锁条件:", "Unlock Condition:"), column));
    m_unlockHost = new QWidget(column);
    m_unlockHost->setObjectName(QStringLiteral("unlockEditor"));
    // A layout constructed on a widget installs itself there; rebuildUnlockEditor fetches it
    // through layout() and casts it to QVBoxLayout, so the class must stay the same.
    new QVBoxLayout(m_unlockHost);
    m_unlockHost->layout()->setContentsMargins(0, 0, 0, 0);
    form->addWidget(m_unlockHost);
    rebuildUnlockEditor();
    form->addSpacing(8);

    form->addWidget(makeBoldLabel(T::pick("完成类型:", "Complete Type:"), column));
    m_completeType = new QComboBox(column);
    m_completeType->setObjectName(QStringLiteral("completeTypePicker"));
    m_completeType->setFocusPolicy(Qt::StrongFocus);
    fillTypePicker(m_completeType, EventEditState::completeTypeCodes(),
                   &EventEditState::completeTypeText, m_state.completeType);
    connect(m_completeType, &QComboBox::activated, this, [this](int index) {
        m_state.completeType = m_completeType->itemData(index).toString();
        rebuildCompleteEditor();
    });
    form->addWidget(m_completeType);
    form->addWidget(makeBoldLabel(T::pick("完成条件:", "Complete Condition:"), column));
    m_completeHost = new QWidget(column);
    m_completeHost->setObjectName(QStringLiteral("completeEditor"));
    // rebuildCompleteEditor makes the same cast, so this must remain a QVBoxLayout too.
    new QVBoxLayout(m_completeHost);
    m_completeHost->layout()->setContentsMargins(0, 0, 0, 0);
    form->addWidget(m_completeHost);
    rebuildCompleteEditor();
    form->addStretch(1);
    // Set at the end so that typing starts in the number field, whatever was created after it.
    m_number->setFocus();
}

// Clears the old preview first, so at most one is in the host at a time.
void EventEditPage::rebuildBackgroundPreview()
{
    clearLayout(m_previewHost->layout());
    // Hiding the host frees its room in the form. Only a text of length zero counts as empty; a
    // single space still creates a preview.
    if (m_state.backgroundText.isEmpty()) {
        m_previewHost->hide();
        return;
    }
    auto *preview = new UrlImagePreview(m_state.backgroundText, kPreviewSize,
                                        T::pick("预览:", "Preview:"), m_previewHost);
    preview->setObjectName(QStringLiteral("backgroundPreview"));
    m_previewHost->layout()->addWidget(preview);
    m_previewHost->show();
}

// Takes a flag and not a widget, because queued calls arrive after the handler has ended and by
// then the widgets of that side may have been replaced.
void EventEditPage::rebuildSide(bool unlockSide)
{
    if (unlockSide)
        rebuildUnlockEditor();
    else
        rebuildCompleteEditor();
}

// Empties the host and builds the editor for the current type; a type that matches no branch
// leaves it blank. Selection, conditions and keywords have separate places in m_state, and
// changing the type clears none of them, so going from "events" to "status" and back shows the
// earlier selection again.
void EventEditPage::rebuildUnlockEditor()
{
    auto *layout = static_cast<QVBoxLayout *>(m_unlockHost->layout());
    clearLayout(layout);
    const QString &type = m_state.unlockType;
    if (type == QLatin1String("none")) {
        layout->addWidget(centredNote(
            T::pick("此事件无需解锁条件", "This event does not need unlock condition"),
            "unlockNoneNote", m_unlockHost));
    } else if (type == QLatin1String("events")) {
        // The editor gets pointers into m_state, which its handlers keep. They stay valid because
        // m_state is a member and lives as long as the page.
        buildEventMultiSelect(m_unlockHost, layout, &m_state.unlockSelection,
                              &m_state.unlockSearch, kUnlockListHeight, false);
    } else if (type == QLatin1String("status")) {
        buildStatusEditor(m_unlockHost, layout, T::pick("状态条件", "Status Condition"),
                          &m_state.unlockConditions, true);
    } else if (type == QLatin1String("keywords")) {
        auto *area = makeArea(T::pick("关键词", "Keywords"),
                              T::pick("请输入需要匹配的关键词", "Please enter the keywords"),
                              kConditionLines, m_state.keywordsText, "keywordsArea", m_unlockHost);
        connect(area, &TextareaWithFullScreen::textEdited, this,
                [this](const QString &text) { m_state.keywordsText = text; });
        layout->addWidget(area);
    }
}

// Mirrors rebuildUnlockEditor for the other host, with a completion prompt where that one has
// keywords. It uses its own selection, search text and condition list, so the two sides do not
// affect each other.
void EventEditPage::rebuildCompleteEditor()
{
    auto *layout = static_cast<QVBoxLayout *>(m_completeHost->layout());
    clearLayout(layout);
    const QString &type = m_state.completeType;
    if (type == QLatin1String("none")) {
        layout->addWidget(
            centredNote(T::pick("此事件需要手动标记完成", "This event needs manual completion"),
                        "completeNoneNote", m_completeHost));
    } else if (type == QLatin1String("status")) {
        buildStatusEditor(m_completeHost, layout, T::pick("状态条件：", "Status Condition:"),
                          &m_state.completeConditions, false);
    } else if (type == QLatin1String("prompt")) {
        auto *area = makeArea(T::pick("完成提示词", "Complete Prompt"),
                              T::pick("请输入完成提示词", "Please enter the complete prompt"),
                              kConditionLines, m_state.completionPromptText, "completePromptArea",
                              m_completeHost);
        connect(area, &TextareaWithFullScreen::textEdited, this,
                [this](const QString &text) { m_state.completionPromptText = text; });
        layout->addWidget(area);
    } else if (type == QLatin1String("events")) {
        buildEventMultiSelect(m_completeHost, layout, &m_state.completeSelection,
                              &m_state.completeSearch, kCompleteListHeight, true);
    }
}

// Puts a search field, a tickable list and the chips of the chosen events below one another.
// Ticking a row or clicking a chip changes *selection and queues a rebuild of this side, which
// brings list and chips back in line. The search text survives that rebuild because it is kept in
// *search and not only in the field.
void EventEditPage::buildEventMultiSelect(QWidget *host, QVBoxLayout *layout,
                                          QList<Record> *selection, QString *search,
                                          int listHeight, bool fixedHeight)
{
    // Returns before any search field or list is made, so the note stands alone in the host.
    if (!m_state.hasOtherEvents()) {
        layout->addWidget(centredNote(T::pick("没有可选择的其他事件", "No other events to select"),
                                      "noOtherEventsNote", host));
        return;
    }
    layout->addWidget(makeBoldLabel(T::pick("搜索事件", "Search Event"), host));
    auto *field = makeField(*search,
                            T::pick("请输入事件编号、标题或描述",
                                    "Please enter the event number, title or description"),
                            "eventSearchField", host);
    field->addAction(ShellTheme::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    layout->addWidget(field);

    auto *list = new QListWidget(host);
    list->setObjectName(QStringLiteral("eventSelectionList"));
    list->setFrameShape(QFrame::StyledPanel);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideRight);
    // The growing list needs a scroll bar only once its rows exceed the limit; the fixed one shows
    // it permanently.
    list->setVerticalScrollBarPolicy(fixedHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    // Rows are cut with an ellipsis (the whole text is the row's tool tip); a sideways scroll
    // bar would also take the only row of a short list.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(list);

    auto *chipsHost = new QWidget(host);
    chipsHost->setObjectName(QStringLiteral("selectedEvents"));
    auto *chipsColumn = new QVBoxLayout(chipsHost);
    chipsColumn->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(chipsHost);

    // The side is worked out here, while the host is at hand, and is captured as a plain flag for
    // the queued rebuilds.
    const bool unlockSide = host == m_unlockHost;
    // Captures pointers and plain values only, so the copy kept by the search handler still works
    // after this function has returned.
    auto fill = [this, list, selection, search, listHeight, fixedHeight] {
        fillEventList(list, selection, *search);
        if (fixedHeight) {
            list->setFixedHeight(listHeight);
        } else {
            const int rows = list->count();
            // The first row's height stands for all rows, and an empty list gets 40 pixels. With a
            // frame width of 1, three rows of 38 give 114 + 2 + 4 = 120; ten rows give 386, which
            // the limit of 300 cuts down.
            const int content = rows == 0 ? 40 : list->sizeHintForRow(0) * rows;
            list->setFixedHeight(std::min(listHeight, content + 2 * list->frameWidth() + 4));
        }
    };
    fill();
    // The search changes only the list, so the field keeps the focus while typing.
    connect(field, &QLineEdit::textChanged, list, [search, fill](const QString &text) {
        *search = text;
        fill();
    });
    // Connected after the first fill. The row carries only the event's id, so the record is looked
    // up in the book again. The check state is not read, as the rebuild draws the ticks anew from
    // the selection.
    connect(list, &QListWidget::itemChanged, this,
            [this, selection, unlockSide](QListWidgetItem *item) {
                const QString id = item->data(Qt::UserRole).toString();
                for (const Record &event : m_state.bookEvents()) {
                    if (EventRecord::textId(event) == id) {
                        EventEditState::toggle(*selection, event);
                        // Stops at the first match, so one click toggles once; a second record
                        // with the same id would otherwise toggle again.
                        break;
                    }
                }
                // Later, so that the list is not deleted inside its own signal.
                QMetaObject::invokeMethod(
                    this, [this, unlockSide] { rebuildSide(unlockSide); }, Qt::QueuedConnection);
            });

    if (selection->isEmpty()) {
        chipsColumn->addWidget(new QLabel(
            T::pick("请选择需要完成的事件", "Please select the event to complete"), chipsHost));
        return;
    }
    auto *heading = new QLabel(T::pick("已选择的事件:", "Selected Events:"), chipsHost);
    heading->setObjectName(QStringLiteral("selectedEventsHeading"));
    heading->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;")
                               .arg(ShellTheme::scheme().primary.name()));
    chipsColumn->addWidget(heading);
    auto *chips = new QWidget(chipsHost);
    auto *flow = new FlowLayout(chips);
    flow->setContentsMargins(0, 0, 0, 0);
    // Goes through the whole selection and ignores the search, so a chosen event can be removed
    // even while its row is filtered out.
    for (const Record &event : *selection) {
        auto *chip = new QToolButton(chips);
        chip->setObjectName(QStringLiteral("selectedEventChip"));
        chip->setText(eventLabel(event));
        chip->setIcon(ShellTheme::icon(QStringLiteral("close"), {}, 16));
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // With text beside the icon, the reversed direction puts the closing cross to the right of
        // the text.
        chip->setLayoutDirection(Qt::RightToLeft);
        chip->setProperty("eventId", EventRecord::textId(event));
        // Holds its own copy of the event, since the selection may change before the click.
        // Removal goes by id, so a second click before the queued rebuild finds nothing and does
        // no harm.
        connect(chip, &QToolButton::clicked, this, [this, selection, event, unlockSide] {
            const QString id = EventRecord::textId(event);
            selection->removeIf([&id](const Record &chosen) { return EventRecord::textId(chosen) == id; });
            QMetaObject::invokeMethod(
                this, [this, unlockSide] { rebuildSide(unlockSide); }, Qt::QueuedConnection);
        });
        flow->addWidget(chip);
    }
    chipsColumn->addWidget(chips);
}

// Replaces the rows with those matching the search and ticks the ones found in the selection. It
// reads the selection but does not change it.
void EventEditPage::fillEventList(QListWidget *list, const QList<Record> *selection,
                                  const QString &search)
{
    // Setting the check state of a row emits itemChanged, which the page takes for a click.
    // Without the blocker, refilling the list after a search would toggle events and queue
    // rebuilds.
    const QSignalBlocker blocker(list);
    list->clear();
    const QFontMetrics metrics(list->font());
    for (const Record &event : m_state.selectableEvents(search)) {
        // Collapses line breaks and runs of spaces, so the description stays on the row's second
        // line. It is then cut at 520 pixels in the list's font, while the tool tip gets it uncut.
        const QString desp = EventRecord::text(event, "desp").simplified();
        auto *item = new QListWidgetItem(list);
        item->setText(eventLabel(event) + QLatin1Char('\n') +
                      metrics.elidedText(desp, Qt::ElideRight, 520));
        item->setToolTip(PlainText::toolTip(desp));
        item->setData(Qt::UserRole, EventRecord::textId(event));
        // Leaves out the selectable flag, so a row can be ticked but not highlighted; the tick is
        // the only mark of a chosen event.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(EventEditState::isSelected(*selection, event) ? Qt::Checked
                                                                          : Qt::Unchecked);
    }
}

// Draws one card per condition, each bound to its position in *conditions. Typing a key or value
// changes the record in place, whereas adding, removing or choosing an operator queues a rebuild,
// since these change which widgets are needed.
void EventEditPage::buildStatusEditor(QWidget *host, QVBoxLayout *layout, const QString &heading,
                                      QList<Record> *conditions, bool unlockSide)
{
    auto *headRow = new QHBoxLayout;
    headRow->addWidget(makeBoldLabel(heading, host));
    headRow->addStretch(1);
    auto *add = new QPushButton(ShellTheme::icon(QStringLiteral("add")),
                                T::pick("添加条件", "Add Condition"), host);
    add->setObjectName(QStringLiteral("addConditionButton"));
    // Push buttons in a dialog are auto-default, so without this Enter in a line edit could press
    // the button and add a condition.
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, [this, conditions, unlockSide] {
        conditions->append(EventEditState::newCondition());
        QMetaObject::invokeMethod(
            this, [this, unlockSide] { rebuildSide(unlockSide); }, Qt::QueuedConnection);
    });
    headRow->addWidget(add);
    layout->addLayout(headRow);

    if (conditions->isEmpty()) {
        layout->addWidget(centredNote(T::pick("请添加状态条件", "Please add status condition"),
                                      "noConditionsNote", host));
        return;
    }
    // The handlers capture i by value, and it is right only until the list changes. After the
    // first of two conditions is removed, the second card still holds i = 1 with a size of 1, so
    // the bounds checks turn its edits away until the rebuild gives it i = 0.
    for (qsizetype i = 0; i < conditions->size(); ++i) {
        const Record &condition = conditions->at(i);
        auto *card = new QFrame(host);
        card->setObjectName(QStringLiteral("conditionCard"));
        card->setFrameShape(QFrame::StyledPanel);
        auto *cardLayout = new QVBoxLayout(card);
        auto *header = new QHBoxLayout;
        auto *number = makeBoldLabel(T::pick("条件 #", "Condition #") + QString::number(i + 1), card);
        number->setObjectName(QStringLiteral("conditionHeader"));
        header->addWidget(number);
        header->addStretch(1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("removeConditionButton"));
        remove->setIcon(ShellTheme::icon(QStringLiteral("delete")));
        remove->setToolTip(T::pick("删除", "Delete"));
        // Only the list changes now; the card with this button stays until the queued rebuild, so
        // the button is not deleted during its own click.
        connect(remove, &QToolButton::clicked, this, [this, conditions, i, unlockSide] {
            if (i < conditions->size())
                conditions->removeAt(i);
            QMetaObject::invokeMethod(
                this, [this, unlockSide] { rebuildSide(unlockSide); }, Qt::QueuedConnection);
        });
        header->addWidget(remove);
        cardLayout->addLayout(header);

        cardLayout->addWidget(new QLabel(T::pick("键", "Key"), card));
        auto *key = makeField(EventRecord::text(condition, "key"), QString(), "conditionKey", card);
        // There is no rebuild here, so the field keeps its focus and cursor while typing.
        connect(key, &QLineEdit::textEdited, this, [conditions, i](const QString &text) {
            if (i < conditions->size())
                (*conditions)[i]["key"] = toStd(text);
        });
        cardLayout->addWidget(key);

        cardLayout->addWidget(new QLabel(T::pick("操作符", "Operator"), card));
        auto *op = new QComboBox(card);
        op->setObjectName(QStringLiteral("conditionOperator"));
        op->setFocusPolicy(Qt::StrongFocus);
        for (const QString &code : EventRecord::operatorCodes())
            op->addItem(EventRecord::operatorLabel(code), code);
        // A missing or null operator is shown as "eq". This is only the displayed default; the
        // record gets an operator when the user picks one. The key is checked first, so the lookup
        // is made only if it exists.
        const QString stored = condition.contains("op") && !condition["op"].is_null()
                                   ? EventRecord::text(condition, "op")
                                   : QStringLiteral("eq");
        // An unknown code gives index -1, which leaves the box without a selection.
        op->setCurrentIndex(op->findData(stored));
        // The rebuild is needed because the operator decides whether the card has a value field.
        connect(op, &QComboBox::activated, this, [this, op, conditions, i, unlockSide](int index) {
            if (i < conditions->size())
                (*conditions)[i]["op"] = toStd(op->itemData(index).toString());
            QMetaObject::invokeMethod(
                this, [this, unlockSide] { rebuildSide(unlockSide); }, Qt::QueuedConnection);
        });
        cardLayout->addWidget(op);

        // These two operators compare with nothing, so the value field is left out. A value
        // already in the record is not removed, and it shows again after switching back to "eq".
        if (stored != QLatin1String("empty") && stored != QLatin1String("notempty")) {
            cardLayout->addWidget(new QLabel(T::pick("值", "Value"), card));
            auto *value =
                makeField(EventRecord::text(condition, "value"), QString(), "conditionValue", card);
            connect(value, &QLineEdit::textEdited, this, [conditions, i](const QString &text) {
                if (i < conditions->size())
                    (*conditions)[i]["value"] = toStd(text);
            });
            cardLayout->addWidget(value);
        }
        layout->addWidget(card);
    }
}

// Lets one save run at a time, waits for the state's result and then reacts to its kind; only the
// saved kind closes the page. A call turned away by m_saving returns at once and emits no
// saveFinished.
QCoro::Task<void> EventEditPage::save()
{
    if (m_saving)
        co_return;
    m_saving = true;
    // Becomes null when the page is destroyed, which can happen during either wait. No member may
    // be touched after a wait before it has been checked.
    QPointer<EventEditPage> self(this);
    auto saving = m_state.save();
    const EventEditState::SaveOutcome outcome = co_await std::move(saving);
    if (!self)
        co_return;
    // Reset before the outcome is handled, so the page can save again after a warning, a conflict
    // or a failure.
    m_saving = false;
    using Kind = EventEditState::SaveOutcome::Kind;
    switch (outcome.kind) {
    case Kind::warning:
        ToastUtils::showWarning(outcome.message);
        break;
    case Kind::conflict: {
        auto showing = showConflict(outcome.number, outcome.conflicting);
        co_await std::move(showing);
        break;
    }
    case Kind::failed:
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + outcome.message);
        break;
    case Kind::saved:
        accept();
        break;
    }
    // Checked again because the page may have gone while the conflict dialog was open. The signal
    // comes after the dialog has been dealt with, not when it appears.
    if (self)
        Q_EMIT saveFinished();
}

// Takes the record by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<void> EventEditPage::showConflict(qint64 number, Record conflicting)
{
    const QString title = EventRecord::text(conflicting, "title");
    const QString line =
        T::pick("编号 ", "Number ") + QString::number(number) +
        T::pick(" 已被以下事件使用: ", " is used by the following event: ") + title;
    auto *box = new QMessageBox(QMessageBox::Warning, T::pick("编号冲突", "Number Conflict"),
                                line + QLatin1Char('\n') + title + QLatin1Char('\n') +
                                    T::pick("请修改事件编号后重试。",
                                            "Please modify event number and retry."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("numberConflictDialog"));
    // A message box by default guesses whether its text is rich text, and this text contains an
    // event title that may hold markup characters.
    PlainText::keepPlain(box);
    // The box deletes itself on closing, so repeated conflicts do not pile up boxes under the
    // page, which is their parent.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(T::pick("返回修改", "Return to modify"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("returnButton"));
    auto showing = openAndWait(box);
    co_await std::move(showing);
}

} // namespace vanti::ui
