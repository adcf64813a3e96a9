// Every place that shows a message draws a long one that never streamed in full at once: a
// message of 70,000 characters is split where it is shown, never drawn blank meanwhile.
#include "tests/support/TestMain.h"

#include "core/platform/Text.h"
#include "ui/chatsettings/TopicMessageView.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <functional>

using namespace vanti;
using namespace vanti::ui;

namespace messagehoststest {

QString longMessage()
{
    QString text;
    for (int i = 0; text.size() < 70000; ++i)
        text += QStringLiteral("Paragraph %1 of a long message: the lantern by the door burned "
                               "low, and she read on past midnight without a sound.\n\n")
                    .arg(i);
    return text;
}

QList<Record> conversation()
{
    return {Record{{"role", "user"}, {"content", "Tell me everything."}, {"timestamp", "2024-05-01T10:00:00.000"}},
            Record{{"role", "assistant"}, {"content", toStd(longMessage())},
                   {"timestamp", "2024-05-01T10:01:00.000"}}};
}

// How many pixels of a band of rows differ clearly from the band's most common colour.
int inkIn(const QImage &image, int top, int bottom)
{
    QHash<QRgb, int> counts;
    for (int y = top; y < bottom; y += 2)
        for (int x = 0; x < image.width(); x += 2)
            ++counts[image.pixel(x, y)];
    QRgb common = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    int ink = 0;
    for (int y = top; y < bottom; y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            const int diff = qAbs(qRed(p) - qRed(common)) + qAbs(qGreen(p) - qGreen(common)) +
                             qAbs(qBlue(p) - qBlue(common));
            ink += diff > 120 ? 1 : 0;
        }
    }
    return ink;
}

// Every band of 300 rows of the picture holds text.
void checkInkThroughout(const QImage &image, const QString &where)
{
    QVERIFY2(image.height() > 300, qPrintable(where));
    for (int top = 0; top + 300 <= image.height(); top += 300)
        QVERIFY2(inkIn(image, top, top + 300) > 40,
                 qPrintable(where + QStringLiteral(": rows %1-%2 blank").arg(top).arg(top + 300)));
}

// The frames of a scrolling view from its top to its bottom.
void checkScrolledThroughout(QAbstractScrollArea &view, const QString &where)
{
    view.resize(420, 800);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar *bar = view.verticalScrollBar();
    QVERIFY2(bar->maximum() > 10000, qPrintable(where));
    for (int value = 0; value <= bar->maximum(); value += 700) {
        bar->setValue(value);
        const QImage frame = view.viewport()->grab().toImage();
        const QString at = where + QStringLiteral(" at %1").arg(value);
        QVERIFY2(inkIn(frame, 100, 700) > 40, qPrintable(at));
    }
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
        checkInkThroughout(image.copy(0, 400, 420, int(height) - 800), QStringLiteral("share"));
    }

    void topicViewer()
    {
        TopicMessageView view(conversation());
        checkScrolledThroughout(view, QStringLiteral("topic"));
    }
};

VANTI_REGISTER_TEST(TestMessageHosts)

#include "tst_messagehosts.moc"
