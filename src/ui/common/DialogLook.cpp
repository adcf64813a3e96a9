#include "ui/common/DialogLook.h"

#include "ui/common/ScreenFit.h"
#include "ui/common/ShellTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QStyle>
#include <algorithm>

namespace vanti::ui {

namespace {

// Beside the title the window manager draws its buttons (close, and maybe minimise and
// maximise) and margins.
constexpr int kTitleBarRoom = 140;

// A message box is as wide as its text, but the window manager writes the title, with the
// application's name after it, across the frame: a short question under a longer title would
// have the title cut. An empty strip across the box keeps it wide enough for the title.
void makeRoomForTitle(QMessageBox *box)
{
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    QString shown = box->windowTitle();
    const QString app = QGuiApplication::applicationDisplayName();
    if (!shown.isEmpty() && !app.isEmpty() && app != shown)
        shown += QStringLiteral(" \u2014 ") + app;
    QFont bold = box->font();
    bold.setBold(true);
    int wanted = shown.isEmpty() ? 0 : QFontMetrics(bold).horizontalAdvance(shown) + kTitleBarRoom;
    // Never wider than the window the box belongs to lets it be.
    if (const QRect area = ScreenFit::dialogArea(box); !area.isEmpty())
        wanted = std::min(wanted, area.width() * 9 / 10);
    const QMargins margins = grid->contentsMargins();
    const int roomWidth = std::max(0, wanted - margins.left() - margins.right());
    // One empty strip under the rest, across every column: found again when the box is shown
    // again, and put back when the box has built its grid anew (a new icon or text does).
    auto *room = box->findChild<QWidget *>(QStringLiteral("titleRoom"), Qt::FindDirectChildrenOnly);
    if (!room) {
        room = new QWidget(box);
        room->setObjectName(QStringLiteral("titleRoom"));
        room->setFixedHeight(0);
        // Made while the box is being shown, after its children were: shown by hand, or the
        // layout would leave it out.
        room->show();
    }
    room->setMinimumWidth(roomWidth);
    if (grid->indexOf(room) < 0)
        grid->addWidget(room, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
}

// The button that goes ahead is drawn as the app's primary button, or in the error colour when
// it destroys something; one its dialog already marked keeps its mark.
void markWayOn(QAbstractButton *button, QDialogButtonBox::ButtonRole role)
{
    const bool goesAhead = role == QDialogButtonBox::AcceptRole ||
                           role == QDialogButtonBox::YesRole ||
                           role == QDialogButtonBox::DestructiveRole;
    if (!goesAhead)
        return;
    if (!button->property("primary").isValid() && !button->property("destructive").isValid())
        button->setProperty(role == QDialogButtonBox::DestructiveRole ? "destructive" : "primary",
                            true);
    // The style rules read the properties when the button is polished, and a button box
    // polishes its buttons as they are added: a mark set after that showed nothing.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

} // namespace

void DialogLook::apply(QDialogButtonBox *buttons)
{
    for (QAbstractButton *button : buttons->buttons())
        markWayOn(button, buttons->buttonRole(button));
}

void DialogLook::apply(QMessageBox *box)
{
    switch (box->icon()) {
    case QMessageBox::Warning:
    case QMessageBox::Critical: {
        const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
        box->setIconPixmap(
            ShellTheme::icon(QStringLiteral("error"), ShellTheme::scheme().error, side)
                .pixmap(side, side));
        break;
    }
    case QMessageBox::Question:
    case QMessageBox::Information:
        box->setIcon(QMessageBox::NoIcon);
        break;
    case QMessageBox::NoIcon:
        break;
    }
    for (QAbstractButton *button : box->buttons())
        markWayOn(button, QDialogButtonBox::ButtonRole(box->buttonRole(button)));
    makeRoomForTitle(box);
}

bool DialogLook::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (auto *box = qobject_cast<QMessageBox *>(watched))
            apply(box);
        else if (auto *dialog = qobject_cast<QDialog *>(watched))
            for (QDialogButtonBox *buttons : dialog->findChildren<QDialogButtonBox *>())
                apply(buttons);
    }
    return false;
}

} // namespace vanti::ui
