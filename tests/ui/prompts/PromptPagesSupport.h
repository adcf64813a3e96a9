#pragma once

#include "tests/support/ToastText.h"
// Shared by the injected prompt page tests: driving a prompt list with the mouse and the
// keyboard as a user would, toasts, and dialogs that open while a page's task waits.
#include "core/platform/ShareFacility.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/GroupSelector.h"
#include "ui/prompts/PromptListView.h"
#include "ui/prompts/PromptRowDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>

namespace vanti::test::promptpages {

using vanti::test::toastText;

inline void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The texts of a group bar's chips, in the order shown.
inline QStringList chipTexts(ui::GroupSelector *selector)
{
    QStringList texts;
    for (QPushButton *chip : selector->chips())
        texts << chip->text();
    return texts;
}

inline void clickChip(ui::GroupSelector *selector, const QString &group)
{
    for (QPushButton *chip : selector->chips()) {
        if (chip->text() == group) {
            chip->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no chip ") + group));
}

// The entries of a menu as it opens ("-" for a divider).
inline QStringList menuTexts(QMenu *menu)
{
    Q_EMIT menu->aboutToShow();
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Lays the view out and brings the row into sight; answers the centre of one of its parts.
inline QPoint partCentre(ui::PromptListView *view, int row, ui::PromptRowPart part)
{
    settle();
    view->doItemsLayout();
    view->scrollTo(view->model()->index(row, 0));
    const QRect rect = view->partRect(row, part);
    if (!rect.isValid())
        qFatal("row %d has no such part", row);
    return rect.center();
}

inline void clickPart(ui::PromptListView *view, int row, ui::PromptRowPart part)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, partCentre(view, row, part));
}

// Drags a row by its handle and drops it at a place of the list (0 to rowCount(): before that
// row, or behind the last one), moving in steps as a hand would.
inline void dragRow(ui::PromptListView *view, int from, int place)
{
    const QPoint start = partCentre(view, from, ui::PromptRowPart::Handle);
    const int count = view->model()->rowCount();
    const int y = place < count
                      ? view->visualRect(view->model()->index(place, 0)).top() + 4
                      : view->visualRect(view->model()->index(count - 1, 0)).bottom() - 4;
    const QPoint end(start.x(), y);
    QWidget *viewport = view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(viewport, start + (end - start) * step / 6);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
}

// Moves the row with Alt+Up or Alt+Down after making it the current one.
inline void keyMove(ui::PromptListView *view, int row, Qt::Key key)
{
    view->setFocus();
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, key, Qt::AltModifier);
}

// Runs `step` with the first visible child of type D once it opens (a dialog awaited by a
// page task), checking every few milliseconds.
template <typename D>
void whenOpen(QObject *owner, std::function<void(D *)> step)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, owner, [owner, poll, step] {
        for (D *dialog : owner->findChildren<D *>()) {
            if (!dialog->isVisible())
                continue;
            poll->stop();
            poll->deleteLater();
            step(dialog);
            return;
        }
    });
    poll->start();
}

// Picks an entry of the next popup menu that opens (by its text).
inline void whenMenuOpens(const QString &entry)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll->stop();
        poll->deleteLater();
        for (QAction *action : menu->actions()) {
            if (action->text() == entry) {
                menu->close();
                action->trigger();
                return;
            }
        }
        menu->close();
    });
    poll->start();
}

// A share facility that completes every file share and keeps the paths it was given.
class RecordingShareFacility : public ShareFacility
{
public:
    QCoro::Task<Status> shareText(QString text, std::optional<QString>) override
    {
        texts << text;
        co_return Status::completed;
    }
    QCoro::Task<Status> shareFiles(QList<File> files, std::optional<QString>,
                                   std::optional<QString> text) override
    {
        for (const File &file : files)
            paths << file.path;
        if (text)
            texts << *text;
        co_return Status::completed;
    }

    QStringList paths;
    QStringList texts;
};

} // namespace vanti::test::promptpages
