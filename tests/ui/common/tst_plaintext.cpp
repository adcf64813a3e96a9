#include "core/shell/ToastUtils.h"
#include "tests/support/TestMain.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/UrlImagePreview.h"
#include "ui/common/VideoSelector.h"
#include "ui/shell/ToastOverlay.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <functional>

using namespace vanti;
using namespace vanti::ui;

namespace plaintexttest {

// A page title, file name or card field written to restyle the row and load a picture from
// this machine.
const QString kHostile =
    QStringLiteral("<img src=\"file:///etc/hostname\" width=4000><b style='color:red'>Bank</b>");

// How the text reads once Qt has shown it: rich text is rendered, plain text is as it stands.
QString shown(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

struct WidgetCase
{
    const char *name;
    // Builds the widget that shows `text` somewhere in it.
    std::function<QWidget *(const QString &text, QWidget *parent)> make;
};

const QList<WidgetCase> &widgetCases()
{
    static const QList<WidgetCase> list = {
        {"page title bar",
         [](const QString &text, QWidget *parent) { return new PageTitleBar(text, parent); }},
        {"video file name",
         [](const QString &text, QWidget *parent) {
             return new VideoSelector(QStringLiteral("Video"), QStringLiteral("/videos/") + text,
                                      QString(), parent);
         }},
        {"picture address",
         [](const QString &text, QWidget *parent) {
             return new UrlImagePreview(QStringLiteral("/pictures/") + text, 48,
                                        QStringLiteral("Picture"), parent);
         }},
        {"confirm box",
         [](const QString &text, QWidget *parent) -> QWidget * {
             return openConfirmBox(parent, QStringLiteral("deleteRole"), QStringLiteral("Delete"),
                                   QStringLiteral("Delete ") + text + u'?', [] {});
         }},
        {"toast",
         [](const QString &text, QWidget *parent) {
             auto *overlay = new ToastOverlay(parent);
             Toast toast;
             toast.text = QStringLiteral("Imported ") + text;
             overlay->showToast(toast);
             return overlay;
         }},
    };
    return list;
}

} // namespace plaintexttest

class TestPlainText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outsideTextShowsAsItStands_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < plaintexttest::widgetCases().size(); ++i)
            QTest::newRow(plaintexttest::widgetCases()[i].name) << i;
    }
    void outsideTextShowsAsItStands()
    {
        QFETCH(int, row);
        QWidget window;
        window.resize(600, 400);
        window.show();
        QWidget *widget = plaintexttest::widgetCases()[row].make(plaintexttest::kHostile, &window);
        QVERIFY(widget);
        QList<QWidget *> widgets = widget->findChildren<QWidget *>();
        widgets.prepend(widget);
        int places = 0;
        for (QWidget *each : std::as_const(widgets)) {
            const QString tip = each->toolTip();
            if (tip.contains(QStringLiteral("Bank"))) {
                ++places;
                // Shown as typed (a long one may be shortened in the middle).
                QVERIFY2(
                    plaintexttest::shown(tip, Qt::AutoText).contains(QStringLiteral("Bank</b>")),
                    qPrintable(tip));
            }
            if (auto *label = qobject_cast<QLabel *>(each);
                label && label->text().contains(QStringLiteral("Bank"))) {
                ++places;
                const QString text = plaintexttest::shown(label->text(), label->textFormat());
                QVERIFY2(text.contains(QStringLiteral("<b style=")),
                         qPrintable(label->objectName()));
            }
            if (auto *box = qobject_cast<QMessageBox *>(each)) {
                ++places;
                QCOMPARE(box->textFormat(), Qt::PlainText);
                QVERIFY(box->text().contains(plaintexttest::kHostile));
            }
        }
        // The text is shown somewhere: the row tests what it claims.
        QVERIFY(places > 0);
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            box->close();
    }

    void helpers()
    {
        QLabel label;
        PlainText::set(&label, plaintexttest::kHostile);
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QCOMPARE(label.text(), plaintexttest::kHostile);
        // Line breaks stay in a tool tip.
        const QString lines = QStringLiteral("a <b>title</b>\nsecond line");
        QTextDocument document;
        document.setHtml(PlainText::toolTip(lines));
        QCOMPARE(document.toPlainText(), lines);
        // Text that cannot be taken for rich text stays as it is.
        QCOMPARE(PlainText::toolTip(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4"));
    }
};

VANTI_REGISTER_TEST(TestPlainText)
#include "tst_plaintext.moc"
