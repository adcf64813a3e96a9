/*
 * Lists chat entries as tickable rows and collects the ids of the ticked ones. The constructor
 * builds the rows and stores each row's box and id at the same position in m_ticks and m_ids. A
 * click on a title is turned by eventFilter() into a toggle of that row's box, and a toggle leads
 * to setChosen(), which updates m_chosen, aligns rows with the same id and switches the import
 * button. Accepting the dialog imports nothing by itself; the result is what chosenIds() holds.
 */
#include "ui/chatlist/CloudImportDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/ShellTheme.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The most width the list may take, in pixels, and the width the dialog opens for before its
// margins are added.
constexpr int kListWidth = 480;
constexpr int kMarkSize = 18;

} // namespace

CloudImportDialog::CloudImportDialog(const QList<Record> &entries, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("cloudImportDialog"));
    setWindowTitle(T::pick("导入", "Import"));
    // The dialog is destroyed after it closes, so chosenIds() has to be read by then, for example
    // in a handler of accepted().
    setAttribute(Qt::WA_DeleteOnClose);
    const auto &scheme = ShellTheme::scheme();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(T::pick("导入", "Import"), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto *rows = new QWidget(this);
    rows->setObjectName(QStringLiteral("cloudChats"));
    auto *rowLayout = new QVBoxLayout(rows);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    for (const Record &entry : entries) {
        const QString id = json::getString(entry, "id");
        // Decides only the mark and its tooltip; a chat that is already here can still be ticked.
        const bool exists = json::getBool(entry, "exists");
        auto *row = new QWidget(rows);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        auto *tick = new QCheckBox(row);
        tick->setObjectName(QStringLiteral("tick_") + id);
        tick->setCursor(Qt::PointingHandCursor);
        line->addWidget(tick, 0, Qt::AlignTop);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        auto *titleLine = new QHBoxLayout;
        titleLine->setSpacing(6);
        auto *title = new QLabel(json::getString(entry, "title"), row);
        // Without this QLabel guesses the format, and a title that looks like markup would be
        // rendered instead of shown as written.
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        titleLine->addWidget(title, 1);
        auto *mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("mark"));
        mark->setPixmap(ShellTheme::icon(exists ? QStringLiteral("check_circle")
                                                : QStringLiteral("cloud_circle"),
                                         exists ? scheme.primary : scheme.onSurfaceVariant,
                                         kMarkSize)
                            .pixmap(kMarkSize, kMarkSize));
        mark->setToolTip(exists ? T::pick("本地已有", "Already here")
                                : T::pick("仅在云端", "Only in the cloud"));
        titleLine->addWidget(mark, 0, Qt::AlignVCenter);
        text->addLayout(titleLine);
        auto *idLine = new QLabel(id, row);
        idLine->setTextFormat(Qt::PlainText);
        idLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont small = idLine->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        idLine->setFont(small);
        idLine->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
        text->addWidget(idLine);
        line->addLayout(text, 1);
        rowLayout->addWidget(row);
        // A click on the title does what a click on the box does.
        title->setCursor(Qt::PointingHandCursor);
        // Read before the append below, so it is this row's own position: 0 for the first row, 1
        // for the second.
        title->setProperty("tickIndex", int(m_ticks.size()));
        title->installEventFilter(this);
        // The id is captured by value because the handler outlives this pass of the loop.
        connect(tick, &QCheckBox::toggled, this, [this, id](bool on) { setChosen(id, on); });
        m_ticks.append(tick);
        m_ids.append(id);
    }
    rowLayout->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("cloudChatScroll"));
    scroll->setWidget(rows);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As wide as kListWidth where the window has room; in a narrower one the titles wrap.
    scroll->setMinimumWidth(rows->minimumSizeHint().width());
    scroll->setMaximumWidth(kListWidth);
    // As tall as the rows, up to most of the screen; a longer list scrolls.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Three fifths of the usable screen height: 1000 px give 600. The fixed 480 serves when there
    // is no screen to ask.
    const int room = screen ? screen->availableGeometry().height() * 3 / 5 : 480;
    scroll->setMinimumHeight(std::min(rows->sizeHint().height(), room));
    layout->addWidget(scroll, 1);

    const DialogButtonRow buttons = addDialogButtonRow(this, layout, T::pick("导入", "Import"),
                                                       QStringLiteral("importButton"));
    m_cancel = buttons.cancel;
    m_import = buttons.primary;
    m_import->setEnabled(false);
    connect(m_import, &QPushButton::clicked, this, &QDialog::accept);
    const QMargins margins = layout->contentsMargins();
    // The list at full width plus both side margins: 480 + 20 + 20 = 520.
    resize(kListWidth + margins.left() + margins.right(), sizeHint().height());
}

// Only title labels carry tickIndex, so other widgets and other mouse buttons fall through to
// QDialog. A handled release is consumed here and does not reach the label.
bool CloudImportDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const QVariant index = watched->property("tickIndex");
        if (index.isValid() && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_ticks.value(index.toInt())->toggle();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Keeps m_chosen, the boxes and the import button in step. With rows a, b, a, ticking the first
// puts one "a" into m_chosen and ticks the third row too, while b stays as it was.
void CloudImportDialog::setChosen(const QString &id, bool chosen)
{
    if (chosen)
        m_chosen.insert(id);
    else
        m_chosen.remove(id);
    // A row is ticked while its id is chosen, so rows sharing an id tick together.
    for (int i = 0; i < m_ticks.size(); ++i) {
        if (m_ids.at(i) == id && m_ticks.at(i)->isChecked() != chosen) {
            // The blocked signal keeps this setChecked() from calling setChosen() again for a row
            // that is only following.
            const QSignalBlocker quiet(m_ticks.at(i));
            m_ticks.at(i)->setChecked(chosen);
        }
    }
    m_import->setEnabled(!m_chosen.isEmpty());
}

} // namespace vanti::ui
