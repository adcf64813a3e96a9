/*
 * Shows groups as a row of chips that scrolls sideways, with an optional menu of group actions at
 * its end. Configuration enters through setConfig(), which re-marks the existing chips when the
 * row itself is unchanged and otherwise has rebuild() make the contents anew. A click goes through
 * chipClicked() to the owner's callback, and the highlight moves when the owner sets a new
 * configuration. Chips and menu look up their callbacks in m_config at the moment of use, so
 * callbacks can be replaced without a rebuild.
 */
#include "ui/common/GroupSelector.h"

#include "core/platform/Bilingual.h"
#include "core/platform/GroupChoice.h"
#include "ui/common/ShellTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>

namespace vanti::ui {

namespace {
constexpr int kChipSpacing = 8;
constexpr int kIconSize = 18;
// Also reserved below the chips in rebuild(): a row 34 high gets a scroll area of 34 + 6 + 2 = 42.
constexpr int kBarHeight = 6;

// One action of the built-in menu. The pointer to member names the Config callback behind it, so
// the same table serves to test which actions exist, to fill the menu and to run the pick.
struct MenuEntry
{
    const char *value;
    const char *zh;
    const char *en;
    const char *icon;
    std::function<void()> GroupSelector::Config::*callback;
};

// The order here is the order in the menu. Each value must be unique, because pickMenuEntry() runs
// the first entry that matches.
const MenuEntry kMenuEntries[] = {
    {"enable", "启用全部", "Enable All", "check_circle", &GroupSelector::Config::onEnableAll},
    {"disable", "禁用全部", "Disable All", "cancel", &GroupSelector::Config::onDisableAll},
    {"export", "导出", "Export", "download", &GroupSelector::Config::onExport},
    {"import", "导入", "Import", "upload", &GroupSelector::Config::onImport},
};

QString chipStyle()
{
    const ColorScheme &s = ShellTheme::scheme();
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px;"
                          " padding: 5px 12px; background: transparent; color: %2; }"
                          "QPushButton:hover { background: %3; }"
                          "QPushButton:checked { border-color: %4; background: %4; color: %5; }")
        .arg(s.outlineVariant.name(), s.onSurfaceVariant.name(), s.surfaceContainerHigh.name(),
             s.secondaryContainer.name(), s.onSecondaryContainer.name());
}

// A thin bar under the chips, only while they overflow.
QString scrollStyle()
{
    const ColorScheme &s = ShellTheme::scheme();
    return QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                          "QScrollBar:horizontal { height: %1px; background: transparent;"
                          " margin: 0; }"
                          "QScrollBar::handle:horizontal { background: %2; border-radius: %3px;"
                          " min-width: 24px; }"
                          "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal"
                          " { width: 0; }"
                          "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal"
                          " { background: transparent; }")
        .arg(kBarHeight)
        .arg(s.outlineVariant.name())
        .arg(kBarHeight / 2);
}

// Turns the vertical wheel into sideways scrolling, for mice without a horizontal wheel.
class SidewaysWheel : public QObject
{
public:
    // The area is parent as well as target, so the filter is destroyed with it and needs no other
    // owner.
    explicit SidewaysWheel(QScrollArea *area) : QObject(area), m_area(area) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint delta = wheel->angleDelta();
        // Sideways movement, as from a touchpad, is left to the scroll area's own handling.
        if (delta.x() != 0 || delta.y() == 0)
            return false;
        QScrollBar *bar = m_area->horizontalScrollBar();
        // A usual wheel notch is 120, which moves the row by 60; turning the wheel up gives a
        // positive delta and scrolls left. The bar clamps the value to its range at both ends.
        bar->setValue(bar->value() - delta.y() / 2);
        return true;
    }

private:
    QScrollArea *m_area;
};
} // namespace

GroupSelector::GroupSelector(Config config, QWidget *parent) : QWidget(parent)
{
    // The layout must exist before setConfig(), since rebuild() empties and fills it. With no
    // chips yet, this first call takes the rebuild path.
    m_layout = new QHBoxLayout(this);
    m_layout->setSpacing(4);
    setConfig(std::move(config));
}

QString GroupSelector::allLabel()
{
    return GroupChoice::allLabel();
}

QStringList GroupSelector::sortedEntries(const QSet<QString> &groups)
{
    // A QSet has no dependable order, so the entries are sorted to give the same row each time.
    QStringList entries(groups.begin(), groups.end());
    const QString all = allLabel();
    // QString's own order compares UTF-16 code units, without any locale collation.
    std::sort(entries.begin(), entries.end(), [&all](const QString &a, const QString &b) {
        // The "all" label goes before any other name; the rest compare by code unit, so "b", "B"
        // and the label come out as the label, "B", "b".
        if ((a == all) != (b == all))
            return a == all;
        return a < b;
    });
    return entries;
}

QStringList GroupSelector::entriesOf(const Config &config)
{
    // An order given by the owner is used as it stands, neither sorted nor compared with `groups`.
    return config.orderedGroups.isEmpty() ? sortedEntries(config.groups) : config.orderedGroups;
}

void GroupSelector::setConfig(Config config)
{
    // A menu button given before and not now is the owner's again.
    if (m_config.menuButton && m_config.menuButton != config.menuButton)
        m_config.menuButton->setParent(nullptr);
    // Only the choice or the callbacks changed: the chips stay and are marked anew (a switch
    // of the group must not rebuild a row of many chips).
    const auto sameActions = [](const Config &a, const Config &b) {
        // std::function objects cannot be compared with each other, so this checks whether each
        // callback is set in both or in neither. That is enough, because presence alone decides
        // whether the menu button exists.
        return std::all_of(std::begin(kMenuEntries), std::end(kMenuEntries), [&](const MenuEntry &e) {
            return bool(a.*(e.callback)) == bool(b.*(e.callback));
        });
    };
    // selectedGroup is left out on purpose of the comparison, as markChosen() can apply it to the
    // existing chips. After a configuration with at most one entry there are no chips, so the next
    // one rebuilds.
    const bool sameRow = !m_chips.isEmpty() && config.groups == m_config.groups
                         && config.orderedGroups == m_config.orderedGroups && config.insets == m_config.insets && config.menuButton == m_config.menuButton
                         && sameActions(config, m_config);
    // The old configuration is needed for the comparisons above, so it is replaced after them;
    // markChosen() and rebuild() then read the new one.
    m_config = std::move(config);
    if (sameRow)
        markChosen();
    else
        rebuild();
}

void GroupSelector::markChosen()
{
    const QIcon check = ShellTheme::icon(QStringLiteral("check_circle"),
                                         ShellTheme::scheme().onSecondaryContainer, kIconSize);
    for (QPushButton *chip : std::as_const(m_chips)) {
        // Chips are matched by their text. A selectedGroup that is not among the entries leaves
        // the row with no chip checked.
        const bool chosen = chip->text() == m_config.selectedGroup;
        if (chip->isChecked() == chosen)
            continue;
        // setChecked() does not emit clicked(), so marking a chip does not call back to the owner.
        chip->setChecked(chosen);
        chip->setIcon(chosen ? check : QIcon());
    }
    // The chosen chip is scrolled into view once the row has its width.
    for (QPushButton *chip : std::as_const(m_chips)) {
        if (chip->isChecked()) {
            // The call is queued, and a rebuild may delete the scroll area and chip before it
            // runs; the guarded pointers then read null and nothing is scrolled.
            QPointer<QScrollArea> scroll = m_scroll;
            QPointer<QPushButton> chosen = chip;
            QMetaObject::invokeMethod(
                this,
                [scroll, chosen] {
                    if (scroll && chosen)
                        scroll->ensureWidgetVisible(chosen, kChipSpacing, 0);
                },
                Qt::QueuedConnection);
        }
    }
}

void GroupSelector::rebuild()
{
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        // An owner's button that is still configured must survive, as it is placed again below.
        // The others are deleted later rather than at once, because the owner may set a new
        // configuration from within a chip's click, while that chip is still emitting its signal.
        if (QWidget *w = item->widget(); w && w != m_config.menuButton)
            w->deleteLater();
        // takeAt() hands over the layout item, which is separate from the widget it holds.
        delete item;
    }
    // These pointers refer to widgets now due for deletion, so they are dropped before any early
    // return. An empty m_chips also tells setConfig() that there is no row to keep.
    m_chips.clear();
    m_scroll = nullptr;
    m_row = nullptr;
    m_menuButton = nullptr;

    const QStringList entries = entriesOf(m_config);
    // One group, or "All" alone, is no choice: nothing is shown.
    if (entries.size() <= 1) {
        m_layout->setContentsMargins(0, 0, 0, 0);
        if (m_config.menuButton) {
            // Kept (and owned) out of sight until there is a choice again.
            m_config.menuButton->setParent(this);
            m_config.menuButton->hide();
        }
        // Takes no room in the owner's layout. This pins both the minimum and the maximum size, so
        // both are released below when there is a choice again.
        setFixedSize(0, 0);
        return;
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_layout->setContentsMargins(m_config.insets.value_or(QMargins(16, 8, 16, 8)));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("groupChipScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_scroll->setStyleSheet(scrollStyle());
    m_scroll->viewport()->setAutoFillBackground(false);
    // Wheel events that the chips and the row do not accept rise to the viewport, so one filter
    // there serves the whole row.
    m_scroll->viewport()->installEventFilter(new SidewaysWheel(m_scroll));
    m_row = new QWidget(m_scroll);
    m_row->setAutoFillBackground(false);
    // One style sheet for the row: parsed once, not once per chip.
    m_row->setStyleSheet(chipStyle());
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const QString &entry : entries) {
        auto *chip = new QPushButton(entry, m_row);
        chip->setObjectName(QStringLiteral("groupChip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, chip] { chipClicked(chip); });
        row->addWidget(chip);
        // The gap is a layout item of its own, so the last chip has one after it too.
        row->addSpacing(kChipSpacing);
        m_chips.append(chip);
    }
    // Done before the height is taken below, so the chosen chip's icon counts in the size hint.
    markChosen();
    row->addStretch(1);
    m_scroll->setWidget(m_row);
    // Room for the thin bar always, so that the row does not jump when it appears.
    m_scroll->setFixedHeight(m_row->sizeHint().height() + kBarHeight + 2);
    m_layout->addWidget(m_scroll, 1);

    // The owner's button takes the place of the built-in menu: m_menuButton stays null, and the
    // action callbacks get no menu here.
    if (m_config.menuButton) {
        m_config.menuButton->setParent(this);
        m_config.menuButton->show();
        m_layout->addWidget(m_config.menuButton);
        return;
    }
    const bool anyAction = std::any_of(std::begin(kMenuEntries), std::end(kMenuEntries),
                                       [this](const MenuEntry &e) {
                                           return bool(m_config.*(e.callback));
                                       });
    // With no callback set the menu would open empty, so no button is made.
    if (!anyAction)
        return;
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("groupMenuButton"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setToolTip(T::pick("更多", "More"));
    m_menuButton->setIcon(ShellTheme::icon(QStringLiteral("more"), ShellTheme::scheme().onSurface, 22));
    m_menuButton->setIconSize(QSize(22, 22));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // setMenu() does not take ownership; the menu is deleted with the button because it is its
    // child.
    auto *menu = new QMenu(m_menuButton);
    // Built each time it opens, so it follows the latest callbacks.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillMenu(menu); });
    m_menuButton->setMenu(menu);
    m_layout->addWidget(m_menuButton);
}

// Qt has already toggled the chip when clicked() arrives, so the state is put back first. With "A"
// selected, a click on "B" unchecks "B" and reports it to the owner; a click on "A" checks it
// again and reports nothing.
void GroupSelector::chipClicked(QPushButton *chip)
{
    const QString entry = chip->text();
    // The chip shows the owner's choice, not the click: the owner sets the selector again.
    chip->setChecked(entry == m_config.selectedGroup);
    if (entry != m_config.selectedGroup && m_config.onGroupSelected)
        m_config.onGroupSelected(entry);
}

void GroupSelector::fillMenu(QMenu *menu)
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // opening does not pile up entries.
    menu->clear();
    const QColor color = ShellTheme::scheme().onSurface;
    for (const MenuEntry &e : kMenuEntries) {
        if (!(m_config.*(e.callback)))
            continue;
        QAction *action = menu->addAction(
            ShellTheme::icon(QString::fromLatin1(e.icon), color, kIconSize),
            T::pick(e.zh, e.en));
        const QString value = QString::fromLatin1(e.value);
        // Keeps the language-independent key beside the translated text, for menuEntries() to
        // report.
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] { pickMenuEntry(value); });
    }
}

// Fills the menu just as opening it would, then answers pairs of key and shown text, so the result
// matches the current callbacks without the menu being shown.
QList<QPair<QString, QString>> GroupSelector::menuEntries()
{
    QList<QPair<QString, QString>> entries;
    // There is no built-in menu when the row is hidden, when the owner supplied a button, or when
    // no callback is set.
    if (!m_menuButton)
        return entries;
    fillMenu(m_menuButton->menu());
    for (QAction *action : m_menuButton->menu()->actions())
        entries.append({action->data().toString(), action->text()});
    return entries;
}

void GroupSelector::pickMenuEntry(const QString &value)
{
    for (const MenuEntry &e : kMenuEntries) {
        if (value == QLatin1String(e.value)) {
            // Looked up again at the pick, so a callback replaced while the menu was open is the
            // one that runs, and one that has been removed is skipped. An unknown value matches no
            // entry and does nothing.
            if (const auto &callback = m_config.*(e.callback))
                callback();
            return;
        }
    }
}

} // namespace vanti::ui
