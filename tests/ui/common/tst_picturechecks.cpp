// The checks behind the screenshots find what they look for: a missing text, a cut label or
// button, a part outside the window, and accept a picture that is right.
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

class TestPictureChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Guards against false alarms: two texts that are shown whole, in a window with room to spare,
    // must give an empty list.
    void rightPictureHasNoProblems()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Conversation ID"), &window));
        layout->addWidget(new QPushButton(QStringLiteral("Save"), &window));
        window.resize(300, 200);
        window.show();
        QCOMPARE(vanti::test::pictureProblems(&window, {"Conversation ID", "Save"}), QStringList());
    }

    // The first column picks the one fault to build in, the second is how the reported problem
    // must begin. Widgets are named by class and object name, as in "QLabel#idLabel", which is why
    // the test sets object names.
    void findsWhatIsWrong_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing text") << "missing"
                                      << "\"Delete\" is not shown";
        QTest::newRow("cut label") << "label"
                                   << "QLabel#idLabel cut";
        QTest::newRow("cut button") << "button"
                                    << "QPushButton#saveButton cut";
        QTest::newRow("outside") << "outside"
                                 << "QLabel#far reaches outside the window";
    }
    // Starts from a label and a button that fit and spoils one thing per row, so exactly one
    // problem may come back. A second report would mean that the checks disturb each other.
    void findsWhatIsWrong()
    {
        QFETCH(QString, fault);
        QFETCH(QString, problem);
        QWidget window;
        window.resize(200, 120);
        auto *label = new QLabel(QStringLiteral("A label"), &window);
        label->setObjectName(QStringLiteral("idLabel"));
        // 150 pixels hold "A label" but not the 45 characters that the label row puts in. The
        // geometry is fixed, so the widget cannot grow with its text.
        label->setGeometry(4, 4, 150, 24);
        auto *save = new QPushButton(QStringLiteral("Save"), &window);
        save->setObjectName(QStringLiteral("saveButton"));
        save->setGeometry(4, 40, 100, 30);
        if (fault == QLatin1String("label"))
            label->setText(QStringLiteral("3f1c6a52-9d7e-4b1a-8c2d-5e6f7a8b9c0d-and-more"));
        if (fault == QLatin1String("button"))
            save->setText(QStringLiteral("Save the conversation settings"));
        if (fault == QLatin1String("outside")) {
            auto *far = new QLabel(QStringLiteral("x"), &window);
            far->setObjectName(QStringLiteral("far"));
            // Reaches to x = 240 and y = 140 in a window of 200 by 120, so it sticks out on both
            // sides but counts as one problem.
            far->setGeometry(180, 100, 60, 40);
        }
        window.show();
        // Only the missing row asks for a text that no widget has. In the button row "Save" is
        // just the start of the longer text and still counts as found.
        const QStringList problems = vanti::test::pictureProblems(
            &window, {fault == QLatin1String("missing") ? QStringLiteral("Delete")
                                                        : QStringLiteral("Save")});
        // Compares the beginning only, so details after it may vary; on failure the full list is
        // printed.
        QVERIFY2(problems.size() == 1 && problems.first().startsWith(problem),
                 qPrintable(problems.join('\n')));
    }

    // What lies below the visible part of a scroll area can be scrolled to, so it is not reported
    // as outside the window.
    void contentOfScrollAreasMayLieBeyond()
    {
        QScrollArea window;
        auto *content = new QWidget;
        // The resizable content follows the width of the view but keeps this height, and its only
        // label is stretched far below the 200 pixels of the window.
        content->setMinimumHeight(2000);
        auto *layout = new QVBoxLayout(content);
        layout->addWidget(new QLabel(QStringLiteral("Top"), content));
        window.setWidget(content);
        window.setWidgetResizable(true);
        window.resize(200, 200);
        window.show();
        QCOMPARE(vanti::test::pictureProblems(&window, {"Top"}), QStringList());
    }
};

VANTI_REGISTER_TEST(TestPictureChecks)
#include "tst_picturechecks.moc"
