/*
 * Checks which avatars StackedAvatars picks, how large its box is and which circle covers which.
 * Roles come either as a given list or from the story's JSON text; avatarsOf() turns both into a
 * list cut to the allowed count, and boxSize() derives the size from that count. The static
 * functions are tested directly and the widget is then built from the same options. Pictures load
 * through the shared AvatarImages cache, which is emptied before each test.
 */
#include "core/storage/PathUtils.h"
#include "tests/support/TestMain.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/StackedAvatars.h"

#include <QBuffer>

using namespace vanti;
using namespace vanti::ui;

namespace stackedtest {
// A data URL of a plain colour, so that each circle can be told apart by its pixels.
QString inlineOf(const QColor &colour)
{
    // PNG keeps colours exactly, so the pixels can later be compared without a tolerance.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64());
}

// A role with nothing but an avatar, and so without the ismain mark.
Record role(const QString &avatar)
{
    return Record{{"avatar", avatar.toStdString()}};
}
} // namespace stackedtest

using namespace stackedtest;

class TestStackedAvatars : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PathUtils::init(); }
    // The cache is shared by the whole process; clearing it keeps one test's pictures from
    // reaching the next.
    void init() { AvatarImages::instance().clear(); }

    // A circle of 32 with a ring of 2 on each side gives 36. Each further one adds 32 * (1 - 0.65)
    // = 11.2, so two take 47.2 and three 58.4. Five are cut to three and need no more room. With
    // no avatar the box stays at the bare 32, without the ring.
    void widths_data()
    {
        QTest::addColumn<int>("roles");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << 0 << QSizeF(32, 32) << 0;
        QTest::newRow("one") << 1 << QSizeF(36, 36) << 1;
        QTest::newRow("two") << 2 << QSizeF(47.2, 36) << 2;
        QTest::newRow("three") << 3 << QSizeF(58.4, 36) << 3;
        QTest::newRow("five") << 5 << QSizeF(58.4, 36) << 3;
    }
    void widths()
    {
        QFETCH(int, roles);
        QFETCH(QSizeF, box);
        QFETCH(int, shown);
        QList<Record> list;
        // The number in each path shows that the first ones are kept, in their order.
        for (int i = 0; i < roles; ++i)
            list.append(role(QString("rel://r%1.png").arg(i)));
        const StackedAvatars::Options options{list, {}, 32, 0.65, 3};
        const QStringList avatars = StackedAvatars::avatarsOf(options);
        QCOMPARE(avatars.size(), shown);
        for (int i = 0; i < shown; ++i)
            QCOMPARE(avatars[i], QString("rel://r%1.png").arg(i));
        // Takes the count after the cut, not the number of roles; otherwise five roles would get
        // too wide a box.
        const QSizeF size = StackedAvatars::boxSize(int(avatars.size()), 32, 0.65);
        QVERIFY(qFuzzyCompare(size.width(), box.width()));
        QVERIFY(qFuzzyCompare(size.height(), box.height()));
        StackedAvatars widget(options);
        // Widgets have whole pixels, so the size is rounded up: 47.2 becomes 48, and nothing is
        // clipped.
        QCOMPARE(widget.size(), QSize(int(std::ceil(box.width())), int(std::ceil(box.height()))));
    }

    // Draws real pictures and probes single pixels along y = 18, the middle of the box 36 high.
    void firstLiesOnTop()
    {
        QList<Record> five;
        for (const QColor c : {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan})
            five.append(role(inlineOf(c)));
        StackedAvatars widget({five, {}, 32, 0.65, 3});
        widget.show();
        const QStringList shown = widget.avatars();
        QCOMPARE(shown.size(), 3);
        // Pictures may become ready later, so the grab has to wait until all three are; before
        // that the colours would be missing.
        QTRY_VERIFY(std::all_of(shown.begin(), shown.end(),
                                [](const QString &a) {
                                    return AvatarImages::instance().picture(a).state ==
                                           AvatarPicture::State::Ready;
                                }));
        const QImage shot = widget.grab().toImage();
        // x = 30 lies in the first and the second circle: the first covers it.
        QCOMPARE(shot.pixelColor(30, 18), QColor(Qt::red));
        // x = 45 lies in the second and third: the second covers it.
        QCOMPARE(shot.pixelColor(42, 18), QColor(Qt::green));
        // The second circle ends at 47.2 and the third at 58.4, so here only the third is left.
        QCOMPARE(shot.pixelColor(52, 18), QColor(Qt::blue));
        // The white ring around each circle.
        QCOMPARE(shot.pixelColor(18, 1), QColor(Qt::white));
    }

    void storyRoles_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<QStringList>("avatars");
        // The main role moves to the front and the others keep their order. The second role has no
        // avatar field, so its base64 field is used.
        QTest::newRow("main listed last comes first")
            << "{\"roles\":[{\"avatar\":\"a\"},{\"base64\":\"b\",\"ismain\":false},{\"avatar\":\"c\",\"ismain\":true}]}"
            << QStringList{"c", "a", "b"};
        // Missing, empty and null avatars all count as absent; the third role is kept only because
        // base64 stands in for its null.
        QTest::newRow("role without avatar left out")
            << "{\"roles\":[{\"name\":\"x\"},{\"avatar\":\"\"},{\"avatar\":null,\"base64\":\"b\"},{\"avatar\":\"d\"}]}"
            << QStringList{"b", "d"};
        QTest::newRow("ismain must be true itself")
            << "{\"roles\":[{\"avatar\":\"a\"},{\"avatar\":\"b\",\"ismain\":\"true\"}]}"
            << QStringList{"a", "b"};
        // From here on the text is unusable as a whole or in part: that gives no avatars, or only
        // those of the usable elements, and never an error.
        QTest::newRow("no roles") << "{\"title\":\"t\"}" << QStringList{};
        QTest::newRow("roles not a list") << "{\"roles\":{\"avatar\":\"a\"}}" << QStringList{};
        QTest::newRow("not JSON") << "{roles" << QStringList{};
        QTest::newRow("top level a list") << "[{\"avatar\":\"a\"}]" << QStringList{};
        QTest::newRow("elements not objects")
            << "{\"roles\":[\"a\",1,{\"avatar\":\"b\"}]}" << QStringList{"b"};
    }
    void storyRoles()
    {
        QFETCH(QString, story);
        QFETCH(QStringList, avatars);
        // nullopt, unlike an empty list, means that no roles were given, so the story text is
        // read.
        const StackedAvatars::Options options{std::nullopt, story, 32, 0.5, 3};
        QCOMPARE(StackedAvatars::avatarsOf(options), avatars);
        // Built for every row, so broken story text must not upset the widget either.
        StackedAvatars widget(options);
        if (avatars.isEmpty())
            QCOMPARE(widget.size(), QSize(32, 32));
    }

    // Moving the main role to the front applies to story text only: here "b" is marked as main and
    // still stays second.
    void givenRolesKeepTheirOrder()
    {
        const QList<Record> roles{role("a"), Record{{"avatar", "b"}, {"ismain", true}}};
        QCOMPARE(StackedAvatars::avatarsOf({roles, {}, 32, 0.65, 3}), (QStringList{"a", "b"}));
        // The story text is not read when roles are given.
        QCOMPARE(StackedAvatars::avatarsOf({roles, "{\"roles\":[{\"avatar\":\"z\"}]}", 32, 0.65, 3}),
                 (QStringList{"a", "b"}));
    }
};

VANTI_REGISTER_TEST(TestStackedAvatars)
#include "tst_stackedavatars.moc"
