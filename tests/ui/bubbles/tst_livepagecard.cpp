#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/livepages/LivePageConfigCache.h"
#include "core/livepages/LivePageTempData.h"
#include "core/storage/PathUtils.h"
#include "ui/bubbles/LivePageCardWidget.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <algorithm>

using namespace vanti;
using namespace vanti::ui;

namespace cardtest {

LivePageConfig scoreboard()
{
    LivePageConfig page;
    page.id = QStringLiteral("p1");
    page.slug = QStringLiteral("score");
    page.name = QStringLiteral("Scoreboard");
    page.icon = QStringLiteral("🏆");
    page.htmlCode = QStringLiteral("<html><body>score</body></html>");
    return page;
}

// Notes, at the moment an overlay is shown, whether the chat's temp file is there already.
class ShowWatcher : public QObject
{
public:
    QString path;
    QList<bool> fileAtShow;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<LivePageOverlayDialog *>(watched))
            fileAtShow << (!path.isEmpty() && QFile::exists(path));
        return false;
    }
};

} // namespace cardtest

using namespace cardtest;

class TestLivePageCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<MarkdownBubbleTextWidget> m_text;
    ShowWatcher m_watcher;

    // A message text holding the given cards, shown and laid out, with the card found.
    void showText(const QString &content, const QString &chatId)
    {
        MarkdownBubbleText::Inputs inputs;
        inputs.content = content;
        inputs.chatId = chatId;
        inputs.chatEnvironment = Record{{"role", {{"name", "Aria"}}}, {"mask", nullptr}};
        inputs.apiConfig = Record{{"id", "api-1"}, {"chatModel", "m"}};
        m_text = std::make_unique<MarkdownBubbleTextWidget>(inputs);
        m_text->resize(480, 400);
        m_text->show();
        QTRY_COMPARE(LivePageConfigCache::instance().lookup(QStringLiteral("score")).state,
                     LivePageConfigCache::State::Found);
        m_text->resize(480, m_text->heightForWidth(480));
        m_text->text().layout(480);
    }

    // Presses the card of the given piece; answers the overlay it opened.
    LivePageOverlayDialog *tap(int piece)
    {
        // Guarded: an overlay closed before may be deleted meanwhile, and the new one can then
        // be made at its address.
        QList<QPointer<LivePageOverlayDialog>> before;
        for (LivePageOverlayDialog *d : m_text->findChildren<LivePageOverlayDialog *>())
            before << d;
        const QPoint at = m_text->text().pieceRect(piece).center().toPoint();
        QTest::mouseClick(m_text.get(), Qt::LeftButton, {}, at);
        LivePageOverlayDialog *opened = nullptr;
        const auto find = [&] {
            for (LivePageOverlayDialog *d : m_text->findChildren<LivePageOverlayDialog *>())
                if (std::none_of(before.cbegin(), before.cend(),
                                 [d](const QPointer<LivePageOverlayDialog> &b) { return b == d; }))
                    opened = d;
            return opened != nullptr;
        };
        [&] { QTRY_VERIFY(find()); }();
        return opened;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        qApp->installEventFilter(&m_watcher);
    }

    void init()
    {
        QDir(PathUtils::documentsPath()).removeRecursively();
        LivePageConfigCache::instance().clear();
        LivePageConfigCache::instance().setLoader(
            [](QString slug) -> QCoro::Task<std::optional<LivePageConfig>> {
                if (slug == QLatin1String("score"))
                    co_return scoreboard();
                co_return std::nullopt;
            });
        m_watcher.fileAtShow.clear();
        m_watcher.path.clear();
    }

    void cleanup()
    {
        m_text.reset();
        LivePageConfigCache::instance().clear();
        LivePageConfigCache::instance().setLoader({});
        test::resetGlobals();
    }

    void tapStoresTheDataThenOpensThePage()
    {
        m_watcher.path = LivePageTempData::tempFilePath(QStringLiteral("chat1"), QStringLiteral("score"));
        showText(QStringLiteral("Look:\n\n<LivePage slug=\"score\">{\"home\": 2}</LivePage>"),
                 QStringLiteral("chat1"));
        LivePageOverlayDialog *dialog = tap(1);
        QVERIFY(dialog);
        QCOMPARE(m_watcher.fileAtShow, QList<bool>{true});
        const LivePageOverlayDialog::Inputs &in = dialog->inputs();
        QCOMPARE(in.slug, QStringLiteral("score"));
        QCOMPARE(in.name, QStringLiteral("Scoreboard"));
        QCOMPARE(in.htmlCode, scoreboard().htmlCode);
        QCOMPARE(json::dumpQ(in.data), QStringLiteral("{\"home\":2}"));
        QCOMPARE(in.chatId, QStringLiteral("chat1"));
        QCOMPARE(json::dumpQ(in.chatEnvironment),
                 QStringLiteral("{\"role\":{\"name\":\"Aria\"},\"mask\":null}"));
        QCOMPARE(json::dumpQ(in.apiConfig), QStringLiteral("{\"id\":\"api-1\",\"chatModel\":\"m\"}"));
        dialog->close();
    }

    void tapWithoutChatWritesNothing()
    {
        showText(QStringLiteral("<LivePage slug=\"score\">{\"home\": 2}</LivePage>"), QString());
        LivePageOverlayDialog *dialog = tap(0);
        QVERIFY(dialog);
        QCOMPARE(dialog->inputs().chatId, QString());
        QVERIFY(!QDir(PathUtils::documentsPath() + QStringLiteral("/livepage_temp")).exists());
        dialog->close();
    }

    void laterCardOfTheSlugLeavesItsData()
    {
        showText(QStringLiteral("<LivePage slug=\"score\">{\"home\": 1}</LivePage>\n\nthen\n\n"
                                "<LivePage slug=\"score\">{\"home\": 5}</LivePage>"),
                 QStringLiteral("chat1"));
        QCOMPARE(m_text->text().pieces().size(), 3);
        for (int piece : {0, 2}) {
            LivePageOverlayDialog *dialog = tap(piece);
            QVERIFY(dialog);
            dialog->close();
        }
        const auto stored = test::wait(
            LivePageTempData::loadFromTempFile(QStringLiteral("chat1"), QStringLiteral("score")));
        QVERIFY(stored);
        QCOMPARE(json::dumpQ(*stored), QStringLiteral("{\"home\":5}"));
    }

    void missingPageDoesNotOpen()
    {
        showText(QStringLiteral("<LivePage slug=\"nowhere\">{}</LivePage>"), QStringLiteral("chat1"));
        QTRY_COMPARE(LivePageConfigCache::instance().lookup(QStringLiteral("nowhere")).state,
                     LivePageConfigCache::State::Missing);
        m_text->text().invalidate();
        m_text->text().layout(480);
        QTest::mouseClick(m_text.get(), Qt::LeftButton, {},
                          m_text->text().pieceRect(0).center().toPoint());
        QCoreApplication::processEvents();
        QVERIFY(m_text->findChildren<LivePageOverlayDialog *>().isEmpty());
    }

    void card()
    {
        LivePageCardWidget::Inputs inputs;
        inputs.config = scoreboard();
        test::useLanguage(false);
        LivePageCardWidget card(inputs);
        card.resize(320, card.sizeHint().height());
        // The card paints its name itself.
        VANTI_VERIFY_PICTURE(&card, QStringLiteral("livepage_card"), {});
    }
};

VANTI_REGISTER_TEST(TestLivePageCard)
#include "tst_livepagecard.moc"
