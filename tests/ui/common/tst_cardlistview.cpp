// The shared base of the painted card lists: a click is a press and a release on the same part
// of the same card, a menu entry does nothing once its list was reloaded, the pointer is
// forgotten when the list hides, and tips show record text as plain text.
#include "tests/support/TestMain.h"
#include "ui/common/CardListView.h"
#include "ui/common/PaintedCardList.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using namespace vanti::ui;

namespace {

// The card body reports `CardListView::kCardPart`, so this value has to differ from it. The rows
// that press on one part and release on the other would otherwise see a single part.
constexpr int kButtonPart = 1;

// Each record is the string itself. `itemAt()` is tested before it is dereferenced, so an index
// without a record yields an empty variant, as does any role but `Qt::DisplayRole`.
class TextListModel : public CardListModel<QString>
{
public:
    using CardListModel::CardListModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        const QString *text = itemAt(index);
        return text && role == Qt::DisplayRole ? QVariant(*text) : QVariant();
    }
};

// Cards of 60 pixels with one button at their end; the card itself is clickable when asked.
class TestCardList : public CardListView
{
public:
    // Filled by `partClicked()`, so it holds exactly what the base class took for a click, in
    // order.
    QList<QPair<int, int>> clicks; // (row, part)
    // The row each triggered "Act" entry was handed at that moment, not the row its menu was built
    // for.
    QList<int> acted;

    // Two cards, "one" and "two".
    explicit TestCardList(bool cardClicks)
    {
        // `m_model` is already usable here, because its default initialiser runs before the
        // constructor body.
        setModel(m_model);
        setItemDelegate(new CardDelegate(this, 60, 200));
        cardlist::setUpView(this);
        setCardClicks(cardClicks);
        m_model->setItems({QStringLiteral("one"), QStringLiteral("two")});
        // Wide enough that a point 100 pixels left of a card's centre is still on the card, and
        // tall enough for both 60 pixel cards.
        resize(400, 300);
    }

    bool showExposed()
    {
        show();
        return QTest::qWaitForWindowExposed(this);
    }

    TextListModel *textModel() const { return m_model; }
    // Worked out afresh from the current layout on each call. `buttons()` and the tests' mouse
    // positions share it, so the part under test and the point that gets clicked can't drift
    // apart.
    QRect buttonRect(int row) const
    {
        return cardlist::trailingButton(cardlist::cardArea(visualRect(m_model->index(row))), 32);
    }
    // Public here so that a test can build a menu and trigger its entry without popping it up.
    // With a null `parent` the caller owns the menu.
    QMenu *makeMenu(int row, QWidget *parent) override
    {
        auto *menu = new QMenu(parent);
        // The callback uses the row it is given instead of capturing `row`, so `acted` shows what
        // `addRowAction()` decided. "act" is also the object name by which the tests find the
        // entry.
        addRowAction(menu, row, QIcon(), QStringLiteral("Act"), QStringLiteral("act"),
                     [this](int at) { acted << at; });
        return menu;
    }

protected:
    QList<Button> buttons(int row) const override
    {
        // The markup in the tip is deliberate: `tipsShowTheirTextAsPlainText()` expects to find it
        // escaped.
        return {{kButtonPart, buttonRect(row), QStringLiteral("<b>Button</b>")}};
    }
    void partClicked(int row, int part) override { clicks << qMakePair(row, part); }
    QRect menuAnchor(int row) const override { return buttonRect(row); }

private:
    TextListModel *m_model = new TextListModel(this);
};

} // namespace

// Each test builds its own list on the stack, so recorded clicks and hover state do not carry
// over.
class TestCardListView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clickNeedsPressAndReleaseOnOnePart_data()
    {
        QTest::addColumn<bool>("cardClicks");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("release");
        QTest::addColumn<int>("clickedPart"); // -1: no click
        QTest::newRow("button") << false << "button"
                                << "button" << kButtonPart;
        QTest::newRow("button, card clickable") << true << "button"
                                                << "button" << kButtonPart;
        QTest::newRow("card, clickable") << true << "card"
                                         << "card" << int(CardListView::kCardPart);
        QTest::newRow("card, not clickable") << false << "card"
                                             << "card" << -1;
        QTest::newRow("from the card onto the button") << true << "card"
                                                       << "button" << -1;
        QTest::newRow("from the button onto the card") << true << "button"
                                                       << "card" << -1;
        // Both ends are the same part here, but on rows 0 and 1, so comparing parts alone would
        // wrongly count a click.
        QTest::newRow("onto another card") << true << "card"
                                           << "other card" << -1;
    }
    void clickNeedsPressAndReleaseOnOnePart()
    {
        QFETCH(bool, cardClicks);
        QFETCH(QString, press);
        QFETCH(QString, release);
        QFETCH(int, clickedPart);
        TestCardList list(cardClicks);
        QVERIFY(list.showExposed());
        // Turns a column's word into a viewport point. Cards are aimed at 100 pixels left of their
        // centre, which keeps clear of the button at their end.
        const auto at = [&](const QString &where) {
            if (where == QLatin1String("button"))
                return list.buttonRect(0).center();
            const int row = where == QLatin1String("other card") ? 1 : 0;
            return list.visualRect(list.textModel()->index(row)).center() - QPoint(100, 0);
        };
        QTest::mousePress(list.viewport(), Qt::LeftButton, {}, at(press));
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, at(release));
        if (clickedPart < 0) {
            QVERIFY(list.clicks.isEmpty());
        } else {
            QCOMPARE(list.clicks.size(), 1);
            // The press is on row 0 in every data row, so only the part varies. The size check
            // above returns on failure, so `first()` never meets an empty list.
            QCOMPARE(list.clicks.first(), qMakePair(0, clickedPart));
        }
    }

    void menuEntryFollowsItsRowUntilTheListIsReloaded()
    {
        TestCardList list(true);
        std::unique_ptr<QMenu> menu(list.makeMenu(1, nullptr));
        menu->findChild<QAction *>(QStringLiteral("act"))->trigger();
        QCOMPARE(list.acted, QList<int>{1});

        // Built before the reload and triggered after it. Row 1 no longer exists by then and "two"
        // sits at row 0, so an entry that still ran would append a second number to `acted`.
        std::unique_ptr<QMenu> stale(list.makeMenu(1, nullptr));
        list.textModel()->setItems({QStringLiteral("two")});
        stale->findChild<QAction *>(QStringLiteral("act"))->trigger();
        QCOMPARE(list.acted, QList<int>{1});
    }

    void hidingForgetsThePointer()
    {
        TestCardList list(true);
        QVERIFY(list.showExposed());
        const QPoint over = list.buttonRect(0).center();
        // The hover event is made by hand, so the result does not depend on where the real pointer
        // is.
        QHoverEvent move(QEvent::HoverMove, over, list.viewport()->mapToGlobal(over),
                         QPointF(-1, -1));
        QApplication::sendEvent(list.viewport(), &move);
        // Checked before hiding, so that the final comparison with (-1, -1) proves a change and
        // not merely an untouched start value.
        QCOMPARE(list.hoverPos(), over);
        QCOMPARE(list.viewport()->cursor().shape(), Qt::PointingHandCursor);
        list.hide();
        QCOMPARE(list.hoverPos(), QPoint(-1, -1));
    }

    void tipsShowTheirTextAsPlainText()
    {
        TestCardList list(true);
        QVERIFY(list.showExposed());
        const QPoint over = list.buttonRect(0).center();
        QHelpEvent help(QEvent::ToolTip, over, list.viewport()->mapToGlobal(over));
        QApplication::sendEvent(list.viewport(), &help);
        // Polled, because the tip need not be visible as soon as the event has been delivered.
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(QStringLiteral("&lt;b&gt;Button&lt;/b&gt;")),
                 qPrintable(QToolTip::text()));
        // The tooltip is shared by the whole application, so it is taken down before another test
        // can see it.
        QToolTip::hideText();
    }
};

VANTI_REGISTER_TEST(TestCardListView)
#include "tst_cardlistview.moc"
