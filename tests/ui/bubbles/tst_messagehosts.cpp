// Every place that shows a message draws a long one that never streamed in full at once: a
// message of 70,000 characters is split where it is shown, never drawn blank meanwhile.
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/TextInk.h"

#include "core/platform/Text.h"
#include "core/stories/StoryReaderState.h"
#include "ui/chatsettings/TopicMessageView.h"
#include "ui/share/SharePreviewCanvas.h"
#include "ui/stories/StoryTalkView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>

using namespace vanti;
using namespace vanti::ui;

namespace messagehoststest {

QList<Record> conversation()
{
    return {Record{{"role", "user"}, {"content", "Tell me everything."}, {"timestamp", "2024-05-01T10:00:00.000"}},
            Record{{"role", "assistant"}, {"content", toStd(test::longMessage())},
                   {"timestamp", "2024-05-01T10:01:00.000"}}};
}

// The frames of a scrolling view from its top to its bottom, shown 420 wide.
void checkScrolledThroughout(QAbstractScrollArea &view, const QString &where)
{
    view.resize(420, 800);
    view.show();
    QCoreApplication::processEvents();
    QVERIFY2(view.verticalScrollBar()->maximum() > 10000, qPrintable(where));
    const QString blank = test::blankWhileScrolling(view, where);
    QVERIFY2(blank.isEmpty(), qPrintable(blank));
}

} // namespace messagehoststest

using namespace messagehoststest;

class TestMessageHosts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shareThePreview()
    {
        SharePreviewCanvas canvas;
        canvas.setMessages(conversation(), {true, true});
        const qreal height = canvas.layout(420);
        QVERIFY(height > 10000);
        QImage image(420, int(height), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        canvas.paint(painter, QRectF(0, 0, 420, height));
        painter.end();
        // The header and footer aside, the message fills the column.
        const QString blank =
            test::blankBand(image.copy(0, 400, 420, int(height) - 800), QStringLiteral("share"));
        QVERIFY2(blank.isEmpty(), qPrintable(blank));
    }

    void topicViewer()
    {
        TopicMessageView view(conversation());
        checkScrolledThroughout(view, QStringLiteral("topic"));
    }

    // A talk of the story reader, each kind drawn its own way: the main role's bubble on the
    // right, another role's on the left, and an aside without a bubble.
    void storyTalk_data()
    {
        QTest::addColumn<int>("talk");
        QTest::newRow("main role") << 0;
        QTest::newRow("other role") << 1;
        QTest::newRow("aside") << 4;
    }
    void storyTalk()
    {
        QFETCH(int, talk);
        Record data = test::storyWithTalks(5);
        data["talks"][size_t(talk)]["text"] = toStd(test::longMessage());
        StoryReaderState state(test::storyConfig(QStringLiteral("hosts"), data));
        test::wait(state.open());
        StoryTalkView view(&state);
        // The reader's page behind the talks, which have no background of their own.
        const auto frame = [&view] { return test::shownOver(view.viewport(), QColor(24, 24, 30)); };
        view.resize(420, 800);
        view.show();
        QCoreApplication::processEvents();
        QVERIFY(view.verticalScrollBar()->maximum() > 10000);
        const QString blank = test::blankWhileScrolling(view, QStringLiteral("story"), frame);
        QVERIFY2(blank.isEmpty(), qPrintable(blank));
    }
};

VANTI_REGISTER_TEST(TestMessageHosts)

#include "tst_messagehosts.moc"
