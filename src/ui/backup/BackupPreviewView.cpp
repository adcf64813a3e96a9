/*
 * Builds the details page of a selected backup: an info card, a content card with one switch per
 * category, and the cancel and restore buttons. The widgets and list rows are made once from the
 * preview held by the page state, and later changes touch only ticks and the restore button.
 * Control runs in a circle: a click on a switch or a select-all box calls the page state, its
 * changed signal runs refresh, and refresh writes the state's choices back into the widgets. The
 * maps filled while building, keyed by category, are what refresh and setAllListsOpen walk
 * through, so a widget left out of them is not updated.
 */
#include "ui/backup/BackupPreviewView.h"

#include "core/backup/BackupPageState.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "ui/backup/BackupItemList.h"
#include "ui/backup/BackupPreviewTexts.h"
#include "ui/common/CollapsibleSection.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// In decimal this green is 102, 187, 106, the same numbers as in the stylesheet of
// chatDatabaseBox. The two have to be changed together.
const QColor kGreen(0x66, 0xBB, 0x6A);
const QColor kOrange(0xFF, 0xA7, 0x26);
const QColor kRed(0xEF, 0x53, 0x50);

// The default colour is an invalid QColor, which leaves the label's own palette in place.
QLabel *textLabel(const QString &text, QWidget *parent, const QColor &color = {},
                  bool italic = false)
{
    auto *label = new QLabel(text, parent);
    // File names, warnings and other texts come from the backup, and a label left on automatic
    // format could take "<b>" in them for markup. Plain text shows the characters as they stand.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (color.isValid()) {
        // The label hands out its palette read-only, so it is changed in a copy and set back; the
        // font below goes the same way.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    if (italic) {
        QFont font = label->font();
        font.setItalic(true);
        label->setFont(font);
    }
    return label;
}

QLabel *headingLabel(const QString &text, QWidget *parent, double scale = 1.1)
{
    QLabel *label = textLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    // Scales whatever size the label has: 10 pt becomes 11 pt at the default 1.1. It relies on a
    // font sized in points, as pointSizeF() is -1 for one sized in pixels.
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// The object name is also the stylesheet's selector, which keeps the background and rounded
// corners off the frames and labels inside the card. The name must therefore suit a "#name"
// selector.
QFrame *card(QWidget *parent, const QString &name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                             .arg(name, ShellTheme::scheme().surfaceContainer.name()));
    return frame;
}

QFrame *previewDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    // The line is nothing but its background colour, so the fixed height is what makes it one
    // pixel thin.
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(ShellTheme::scheme().outlineVariant.name()));
    return line;
}

// A label and, right after it, its value in bold.
QLabel *addInfoLine(QVBoxLayout *layout, QWidget *parent, const QString &label,
                    const QString &value, const QString &valueName, const QColor &color = {})
{
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    QLabel *name = textLabel(label, parent);
    // The name stays on one line at its natural width, while the value takes the remaining width
    // by its stretch of 1 and wraps there if it is long.
    name->setWordWrap(false);
    row->addWidget(name, 0, Qt::AlignTop);
    QLabel *text = textLabel(value, parent, color);
    text->setObjectName(valueName);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = text->font();
    bold.setBold(true);
    text->setFont(bold);
    row->addWidget(text, 1, Qt::AlignTop);
    layout->addLayout(row);
    return text;
}

// Returns a reference, either into the state's options or to a shared null record when the
// category has no map. Use it at once and don't hold it across a change of the state.
const Record &innerMap(const BackupPageState &state, const QString &category)
{
    static const Record none;
    const Record &detailed = state.detailedOptions();
    const auto it = detailed.find(toStd(category));
    return it == detailed.end() ? none : *it;
}

// A missing or empty map counts as fully chosen. This matches the rows, where a key the map lacks
// shows as ticked.
bool everyEntryChosen(const Record &map)
{
    if (!map.is_object())
        return true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!RestoreSelection::isChosen(it.value()))
            return false;
    }
    return true;
}

} // namespace

// The state must already hold a preview, because both card builders dereference it without a test.
// It is kept by reference and used by the click handlers, so it has to outlive the view.
BackupPreviewView::BackupPreviewView(BackupPageState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("backupPreviewView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(previewDivider(this));
    QLabel *heading = headingLabel(T::pick("备份详情", "Backup Details"), this, 1.2);
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().primary);
    heading->setPalette(palette);
    layout->addWidget(heading);
    layout->addWidget(buildInfoCard());
    layout->addWidget(buildContentCard());

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new QPushButton(T::pick("取消", "Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelRestoreButton"));
    m_cancel->setStyleSheet(QStringLiteral("QPushButton#cancelRestoreButton { background: #424242;"
                                           " color: white; border: none; border-radius: 8px;"
                                           " padding: 8px 16px; }"
                                           "QPushButton#cancelRestoreButton:hover {"
                                           " background: #555555; }"));
    m_restore = new QPushButton(T::pick("恢复备份", "Restore Backup"), this);
    m_restore->setObjectName(QStringLiteral("restoreButton"));
    m_restore->setProperty("primary", true);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_restore, 1);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &BackupPreviewView::cancelRequested);
    connect(m_restore, &QPushButton::clicked, this, &BackupPreviewView::restoreRequested);
    // Connected after the cards and buttons exist, since refresh uses m_restore and the filled
    // maps.
    connect(&m_state, &BackupPageState::changed, this, &BackupPreviewView::refresh);
    // The builders create switches and boxes without setting their ticks, so this first call
    // brings them in line with the state.
    refresh();
}

// Shows facts about the backup and offers no choices. Rows whose data may be missing, such as the
// database line, the warnings and the memory files, are added only when the preview has something
// for them.
QWidget *BackupPreviewView::buildInfoCard()
{
    const Record &preview = *m_state.backupPreview();
    QFrame *info = card(this, QStringLiteral("backupInfoCard"));
    auto *layout = new QVBoxLayout(info);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);
    layout->addWidget(headingLabel(T::pick("备份信息", "Backup Info"), info));
    addInfoLine(layout, info, T::pick("文件名:", "File Name:"),
                backuppreview::fileName(m_state.selectedBackupFile().value_or(QString())),
                QStringLiteral("fileNameValue"));
    addInfoLine(layout, info, T::pick("创建时间:", "Create Time:"),
                backuppreview::createTime(preview), QStringLiteral("createTimeValue"));
    addInfoLine(layout, info, T::pick("文件大小:", "File Size:"), backuppreview::fileSize(preview),
                QStringLiteral("fileSizeValue"));
    // Three outcomes: no "hasDatabase" member gives no line at all, a boolean true gives a green
    // "Yes" with the note, and any other value gives a red "No".
    const auto has = preview.find("hasDatabase");
    if (has != preview.end()) {
        const bool yes = has->is_boolean() && has->get<bool>();
        addInfoLine(layout, info, T::pick("包含数据库:", "Contains Database:"),
                    yes ? T::pick("是", "Yes") : T::pick("否", "No"),
                    QStringLiteral("databaseValue"), yes ? kGreen : kRed);
        if (yes) {
            QLabel *note = textLabel(backuppreview::databaseNote(), info, kGreen, true);
            note->setObjectName(QStringLiteral("databaseNote"));
            layout->addWidget(note);
        }
    }
    // What the restore would leave out, before the user chooses.
    for (const QString &warning : backuppreview::warnings(preview)) {
        QLabel *label = textLabel(warning, info, kOrange);
        label->setObjectName(QStringLiteral("previewWarning"));
        layout->addWidget(label);
    }
    const int memories = backuppreview::memoryCount(preview);
    // Without memory files neither the note nor the section is made, which is why setAllListsOpen
    // tests m_memorySection before using it.
    if (memories > 0) {
        const QString count = QString::number(memories);
        QLabel *note = textLabel(
            T::pick("此备份包含", "This backup contains ") + count +
                T::pick("个长期记忆文件，将随聊天记录一起恢复。",
                        " long term memory files, it will be restored with the chat records."),
            info, kGreen, true);
        note->setObjectName(QStringLiteral("memoryNote"));
        layout->addWidget(note);
        m_memorySection =
            new CollapsibleSection(T::pick("长期记忆文件列表", "Long Term Memory Files List"), info);
        m_memorySection->setObjectName(QStringLiteral("memorySection"));
        // The model gets no page state, hence no check boxes. The list also stays out of m_lists,
        // so refresh does not try to sync choices for it.
        m_memoryList = new BackupItemListView(
            new BackupItemListModel(QStringLiteral("memories"), backuppreview::memoryRows(preview),
                                    nullptr),
            m_memorySection->body());
        m_memoryList->setObjectName(QStringLiteral("memoryList"));
        m_memorySection->bodyLayout()->addWidget(m_memoryList);
        layout->addWidget(m_memorySection);
    }
    return info;
}

// Makes a title, subtitle and switch for each category, even one the backup has nothing for, and
// adds the item area below only where there are entries.
QWidget *BackupPreviewView::buildContentCard()
{
    const Record &preview = *m_state.backupPreview();
    QFrame *content = card(this, QStringLiteral("backupContentCard"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);
    layout->addWidget(headingLabel(T::pick("备份内容", "Backup Content"), content));
    for (const QString &category : backuppreview::contentOrder()) {
        // The layouts have no parent yet; they get one when added to the card's layout. The
        // widgets are created with the card as parent from the start.
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *title = textLabel(backuppreview::switchTitle(category), content);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        texts->addWidget(title);
        QLabel *subtitle = textLabel(backuppreview::switchSubtitle(preview, category), content,
                                     ShellTheme::scheme().onSurfaceVariant);
        subtitle->setObjectName(QStringLiteral("subtitle_") + category);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto *toggle = new ToggleSwitch(content);
        toggle->setObjectName(QStringLiteral("option_") + category);
        toggle->setAccessibleName(backuppreview::switchTitle(category));
        // The handler captures the category by value, because the loop's reference is gone by the
        // time of a click. It passes the wish to the state and leaves it to refresh to show the
        // outcome.
        connect(toggle, &ToggleSwitch::clicked, this,
                [this, category](bool on) { m_state.setRestoreOption(category, on); });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        layout->addSpacing(4);
        layout->addLayout(row);
        // From here on refresh reaches the switch through its category key.
        m_switches.insert(category, toggle);
        m_subtitles.insert(category, subtitle);
        if (backuppreview::hasItems(preview, category))
            layout->addWidget(buildItemArea(category, content));
    }
    return content;
}

// Called for categories with at least one entry. It puts the optional database box on top, then a
// collapsible section with the select-all row and the list.
QWidget *BackupPreviewView::buildItemArea(const QString &category, QWidget *parent)
{
    const Record &preview = *m_state.backupPreview();
    auto *area = new QWidget(parent);
    area->setObjectName(QStringLiteral("items_") + category);
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(24, 0, 0, 0);
    layout->setSpacing(6);
    const auto has = preview.find("hasDatabase");
    // The box is for chats alone, and only with a boolean true in "hasDatabase"; a missing or
    // differently typed member leaves it out.
    if (category == QLatin1String("chats") && has != preview.end() && has->is_boolean() &&
        has->get<bool>()) {
        auto *box = new QFrame(area);
        box->setObjectName(QStringLiteral("chatDatabaseBox"));
        box->setStyleSheet(QStringLiteral("QFrame#chatDatabaseBox { background: rgba(102, 187,"
                                          " 106, 40); border-radius: 8px; }"));
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 8, 12, 8);
        boxLayout->addWidget(textLabel(backuppreview::databaseNote(), box, kGreen));
        if (const auto warning = backuppreview::chatCountWarning(preview)) {
            QLabel *label = textLabel(*warning, box, kOrange);
            label->setObjectName(QStringLiteral("chatCountWarning"));
            boxLayout->addWidget(label);
        }
        layout->addWidget(box);
    }
    auto *section = new CollapsibleSection(backuppreview::listTitle(category), area);
    section->setObjectName(QStringLiteral("section_") + category);
    QWidget *body = section->body();
    auto *selectRow = new QHBoxLayout;
    selectRow->setContentsMargins(12, 0, 12, 0);
    selectRow->addWidget(textLabel(T::pick("全选/取消", "Select All/Cancel"), body), 1);
    auto *all = new QCheckBox(body);
    all->setObjectName(QStringLiteral("selectAll_") + category);
    all->setAccessibleName(T::pick("全选/取消", "Select All/Cancel"));
    // QCheckBox emits clicked for the user's clicks but not for setChecked, so refresh can set the
    // box without choosing or clearing all items.
    connect(all, &QCheckBox::clicked, this,
            [this, category](bool on) { m_state.setAllItemsChosen(category, on); });
    selectRow->addWidget(all);
    section->bodyLayout()->addLayout(selectRow);
    section->bodyLayout()->addWidget(previewDivider(body));
    // The rows are read from the preview once, here. Afterwards refresh passes just the choice map
    // to the model.
    auto *list = new BackupItemListView(
        new BackupItemListModel(category, backuppreview::itemRows(preview, category), &m_state),
        body);
    list->setObjectName(QStringLiteral("list_") + category);
    section->bodyLayout()->addWidget(list);
    layout->addWidget(section);
    m_sections.insert(category, section);
    // Must be filled along with m_lists: refresh looks up a box for each key in m_lists and uses
    // it without a null test.
    m_selectAll.insert(category, all);
    m_lists.insert(category, list);
    return area;
}

// Copies the state into the widgets and never the other way. It runs once at the end of
// construction and again on each changed signal of the state.
void BackupPreviewView::refresh()
{
    for (auto it = m_switches.cbegin(); it != m_switches.cend(); ++it) {
        // Keeps setChecked from sending signals that could travel back to the state and start
        // another round. The blocker ends with each pass of the loop.
        const QSignalBlocker blocker(it.value());
        it.value()->setChecked(m_state.restoreOption(it.key()));
    }
    for (auto it = m_lists.cbegin(); it != m_lists.cend(); ++it) {
        const Record &map = innerMap(m_state, it.key());
        it.value()->itemsModel()->syncChoices(map);
        QCheckBox *all = m_selectAll.value(it.key());
        const QSignalBlocker blocker(all);
        // One unchosen item is enough to clear the box: with three items and one unticked it is
        // off, and ticking that one again turns it on.
        all->setChecked(everyEntryChosen(map));
    }
    // While a restore runs, a second one can't be started from this button. The other controls are
    // left as they are.
    m_restore->setEnabled(!m_state.isRestoring());
}

// The memory section is not in m_sections, so it needs its own step. as_const keeps the loop from
// detaching, and so copying, a shared Qt container.
void BackupPreviewView::setAllListsOpen(bool open)
{
    for (CollapsibleSection *section : std::as_const(m_sections))
        section->setOpen(open);
    if (m_memorySection)
        m_memorySection->setOpen(open);
}

} // namespace vanti::ui
