/*
 * Checks how an avatar text becomes a picture: which forms of the text are accepted, how images
 * are fetched and decoded, and how the result is painted. A text goes to AvatarImages, which
 * answers at once with a state and works on from there; the tests wait until that state is Ready
 * or Fallback and then compare pixels. Remote pictures come from a loopback server whose replies
 * can be delayed or held, so a test can look at a fetch halfway. The image caches are shared by
 * the whole process, so they are emptied before each test and data row; otherwise a request or
 * decode count would depend on what ran earlier.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/storage/PathUtils.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/StackedAvatars.h"

#include <QBuffer>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>

using namespace vanti;
using namespace vanti::ui;
using test::LoopbackServer;
using test::ScriptedReply;

namespace avatartest {
// Encodes a picture of one colour. PNG loses nothing, so the colour read back after decoding is
// the one given. The same colour in another size gives other bytes, which a test can use to get a
// text not seen before.
QByteArray pngOf(const QColor &color, QSize size = QSize(64, 64))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Creates the folders on the way and returns the path. A file that can't be opened or is only
// partly written ends the whole run through qFatal, since the tests could not mean anything
// without it. The file is closed on return, so the bytes are there for the reader.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Grabbing renders the widget even if it was never shown. The middle is taken from the size of the
// grabbed image, so it is also right when the screen uses more than one pixel per unit.
QColor centreOf(QWidget &w)
{
    const QImage shot = w.grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

// Allows a difference of up to 9 in each channel, to absorb the rounding of scaling and drawing:
// 246 passes for 255, 245 does not. Alpha is not compared.
bool close(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 10 && qAbs(a.green() - b.green()) < 10 &&
           qAbs(a.blue() - b.blue()) < 10;
}

// True once no more work is expected for the picture. Pending and Loading are the states that
// still change.
bool settled(const AvatarPicture &p)
{
    return p.state == AvatarPicture::State::Ready || p.state == AvatarPicture::State::Fallback;
}

// A few avatars drawn through the paint function, as a list delegate would.
class Gallery : public QWidget
{
public:
    // The picture, then whether it has a ring, then whether it has a shadow.
    QList<std::tuple<AvatarPicture, bool, bool>> items;
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ShellTheme::scheme().surface);
        const QMarginsF m = AvatarWidget::shadowMargins();
        double x = m.left();
        // Each cell is 64 wide plus both side margins, whether or not the item has a shadow, so
        // the circles stay evenly spaced. looks() computes the gallery's width with the same sum.
        for (const auto &[picture, ring, shadow] : items) {
            AvatarWidget::paint(p, QRectF(x, m.top(), 64, 64), picture, ring, shadow);
            x += 64 + m.left() + m.right();
        }
    }
};
} // namespace avatartest

using namespace avatartest;

class TestAvatar : public QObject
{
    Q_OBJECT
    LoopbackServer m_server;
    QByteArray m_red = pngOf(Qt::red);
    QString m_docs;

private Q_SLOTS:
    // Runs once, before the data functions. PathUtils must be ready first, since the files are
    // written below the documents folder and sources_data asks for that folder again.
    void initTestCase()
    {
        PathUtils::init();
        m_docs = PathUtils::documentsPath();
        writeFile(m_docs + "/avatars/red.png", m_red);
        writeFile(m_docs + "/avatars/blue.png", pngOf(Qt::blue));
        m_server.route("GET", "/sized.png", ScriptedReply{200, {{"Content-Type", "image/png"}}, m_red});
        ScriptedReply chunked;
        // Each piece has its delay in milliseconds and its bytes: the first 50 at once, the rest
        // 10 ms later. The picture therefore arrives in two parts.
        chunked.chunks = {{0, m_red.left(50)}, {10, m_red.mid(50)}};
        m_server.route("GET", "/chunked.png", chunked);
        m_server.route("GET", "/missing.png", ScriptedReply::text("no", 404));
    }

    // Without empty caches, a row that expects a request could be served from memory and send
    // none.
    void init()
    {
        test::resetGlobals();
        AvatarImages::instance().clear();
        NetworkImageLoader::clearMemoryCache();
    }

    // Each row gives the avatar text, the colour expected in the middle and whether the server
    // must be asked. An invalid colour stands for the fallback picture.
    void sources_data()
    {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QColor>("colour"); // invalid: the application icon
        QTest::addColumn<bool>("fetched");
        const QString docs = PathUtils::documentsPath();
        const QColor icon;
        QTest::newRow("absent") << QString() << icon << false;
        QTest::newRow("empty") << "" << icon << false;
        QTest::newRow("rel://") << "rel://avatars/red.png" << QColor(Qt::red) << false;
        QTest::newRow("file://") << "file://" + docs + "/avatars/blue.png" << QColor(Qt::blue)
                                 << false;
        QTest::newRow("missing file") << "rel://avatars/none.png" << icon << false;
        QTest::newRow("out of the documents") << "rel://../avatars/red.png" << icon << false;
        QTest::newRow("data URL") << "data:image/png;base64," + QString::fromLatin1(pngOf(Qt::green).toBase64())
                                  << QColor(Qt::green) << false;
        QTest::newRow("bare Base64 with the word")
            << "base64," + QString::fromLatin1(pngOf(Qt::green).toBase64()) << QColor(Qt::green)
            << false;
        QTest::newRow("nothing after base64,") << "data:image/png;base64," << icon << false;
        // Has the word but not the comma that ends the marker, so it is not taken for inline data.
        QTest::newRow("xbase64y") << "xbase64y" << icon << false;
        QTest::newRow("http with length") << m_server.url("/sized.png") << QColor(Qt::red) << true;
        QTest::newRow("http chunked") << m_server.url("/chunked.png") << QColor(Qt::red) << true;
        QTest::newRow("http 404") << m_server.url("/missing.png") << icon << true;
        // Points at the running test server, so a fetch made in spite of the scheme would be seen
        // in the request count.
        QTest::newRow("ftp") << "ftp://127.0.0.1:" + QString::number(m_server.port()) + "/sized.png"
                             << icon << false;
        // The file exists, so the fallback here comes from the form of the text and not from a
        // missing file.
        QTest::newRow("bare path") << docs + "/avatars/red.png" << icon << false;
        QTest::newRow("file URL without the stored prefix")
            << "file:" + docs + "/avatars/red.png" << icon << false;
    }
    void sources()
    {
        QFETCH(QString, avatar);
        QFETCH(QColor, colour);
        QFETCH(bool, fetched);
        const qsizetype requestsBefore = m_server.requests().size();
        AvatarWidget widget(avatar, 40, false, false);
        // With neither ring nor shadow the widget has no margins, so it is exactly as large as its
        // diameter.
        QCOMPARE(widget.size(), QSize(40, 40));
        QTRY_VERIFY(settled(widget.picture()));
        if (colour.isValid()) {
            QCOMPARE(widget.picture().state, AvatarPicture::State::Ready);
            QVERIFY2(close(centreOf(widget), colour), qPrintable(centreOf(widget).name()));
        } else {
            QCOMPARE(widget.picture().state, AvatarPicture::State::Fallback);
            QCOMPARE(widget.picture().image, AvatarImages::fallbackImage());
        }
        // Works in both directions: a remote avatar must cause a request, and a local or refused
        // one must cause none.
        QCOMPARE(m_server.requests().size() > requestsBefore, fetched);
    }

    void loaderRefusesOtherSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fetchable");
        QTest::newRow("http") << "http://127.0.0.1/a.png" << true;
        QTest::newRow("https") << "https://img.example/a.png" << true;
        QTest::newRow("ftp") << "ftp://img.example/a.png" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("bare path") << "/etc/passwd" << false;
        QTest::newRow("no host") << "http:///a.png" << false;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << false;
    }
    void loaderRefusesOtherSchemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, fetchable);
        // For the accepted rows only this question is asked, because loading them would go out to
        // hosts the test does not run. The refused ones are also loaded, and must give no picture.
        QCOMPARE(NetworkImageLoader::isFetchable(url), fetchable);
        if (!fetchable)
            QVERIFY(!QCoro::waitFor(NetworkImageLoader::load(url)));
    }

    void progressWhileArriving_data()
    {
        QTest::addColumn<bool>("sized");
        QTest::newRow("with Content-Length") << true;
        QTest::newRow("without") << false;
    }
    void progressWhileArriving()
    {
        QFETCH(bool, sized);
        // A one-colour PNG is very small, so zero bytes are added behind its end to make the body
        // long enough to arrive in parts. The picture must still decode with them there.
        const QByteArray big = pngOf(Qt::red, QSize(600, 600)) + QByteArray(20000, '\0');
        ScriptedReply slow;
        slow.sizedChunks = sized;
        // The network layer reports progress at most every 100 ms, counted from the request. The
        // rest waits until the test has seen the progress.
        slow.chunks = {{150, big.left(big.size() / 4)}, {0, big.mid(big.size() / 4), true}};
        const QByteArray path = sized ? "/slow-sized.png" : "/slow-chunked.png";
        const QString url = m_server.url(QString::fromLatin1(path));
        m_server.route("GET", path, slow);
        QList<QPair<qint64, qint64>> reported;
        // The fetch starts with this call, and the widget created next joins it. The callback
        // therefore sees the same progress the widget shows.
        auto loading = NetworkImageLoader::load(url,
                                                [&reported](qint64 received, qint64 total) {
                                                    reported.append({received, total});
                                                });
        AvatarWidget widget(url, 80, true, true);
        widget.show();
        QTRY_VERIFY(!reported.isEmpty());
        QCOMPARE(widget.picture().state, AvatarPicture::State::Loading);
        if (sized) {
            // The length header gives the total in the first report. Without it the total is -1,
            // and the widget's progress is -1 as well.
            QCOMPARE(reported.first().second, qint64(big.size()));
            QTRY_VERIFY(widget.picture().progress > 0.2);
            // A quarter of the body has been sent, so the progress stands at about 0.25 until the
            // rest is released.
            QVERIFY2(widget.picture().progress < 0.3, qPrintable(QString::number(widget.picture().progress)));
        } else {
            QCOMPARE(reported.first().second, qint64(-1));
            QCOMPARE(widget.picture().progress, -1.0);
        }
        VANTI_VERIFY_PICTURE(&widget, sized ? "avatar_progress_sized" : "avatar_progress_spinning", {});
        // The second piece is still waiting, which proves that the picture above was taken in the
        // middle of the fetch.
        QCOMPARE(m_server.heldPieces(), 1);
        m_server.releaseHeld();
        // Runs the event loop until the load ends, so the released piece can arrive.
        const auto image = QCoro::waitFor(std::move(loading));
        QVERIFY(image);
        QCOMPARE(reported.last().first, qint64(big.size()));
        QTRY_COMPARE(widget.picture().state, AvatarPicture::State::Ready);
        // One fetch served the widget and the direct caller.
        QCOMPARE(std::count_if(m_server.requests().begin(), m_server.requests().end(),
                               [&path](const auto &r) { return r.path == path; }),
                 qsizetype(1));
    }

    // A fetch runs as long as one of its callers still wants the picture: a caller without an
    // owner, or one whose owner lives. When the owners of all its callers are gone it is
    // aborted, and every load of it ends.
    void fetchEndsWithItsLastOwner_data()
    {
        QTest::addColumn<bool>("secondOwner");  // a second caller, with an owner of its own
        QTest::addColumn<bool>("ownerless");    // a second caller without an owner
        QTest::addColumn<bool>("aborted");
        QTest::newRow("its only owner goes") << false << false << true;
        QTest::newRow("another owner stays") << true << false << false;
        QTest::newRow("a caller without an owner") << false << true << false;
    }
    void fetchEndsWithItsLastOwner()
    {
        QFETCH(bool, secondOwner);
        QFETCH(bool, ownerless);
        QFETCH(bool, aborted);
        ScriptedReply held{200, {{"Content-Type", "image/png"}}, m_red};
        // Held far beyond the test when only the abort can end it; else until the owner went.
        if (aborted)
            held.firstByteDelayMs = 600000;
        else
            held.held = true;
        // Counts over the data rows, so each row gets a path of its own and can't meet the route
        // or the fetch of an earlier one.
        static int served = 0;
        const QByteArray path = "/held-" + QByteArray::number(++served) + ".png";
        m_server.route("GET", path, held);
        const QString url = m_server.url(QString::fromLatin1(path));
        const int before = int(m_server.requests().size());

        // Held by pointer so that it can be destroyed in the middle of the test, while second
        // lives until the end of the function.
        auto first = std::make_unique<QObject>();
        QObject second;
        using Outcome = std::optional<std::optional<QImage>>;
        // The outer optional is filled when the load has ended, the inner one when it brought a
        // picture. An ended load without a picture is thus different from one still running.
        Outcome firstOutcome, secondOutcome;
        // Captures nothing: the address is copied into the coroutine, which may suspend, and the
        // outcome is a reference to a variable declared before the tasks.
        auto await = [](QString address, const QObject *owner, Outcome &out) -> QCoro::Task<void> {
            const NetworkImageLoader::Progress noProgress;
            out = co_await NetworkImageLoader::load(address, noProgress, owner);
        };
        QCoro::Task<void> firstLoad = await(url, first.get(), firstOutcome);
        // A null owner means that the caller has none. When a row wants no second caller, an empty
        // task takes the place.
        QCoro::Task<void> secondLoad = secondOwner || ownerless
                                           ? await(url, secondOwner ? &second : nullptr, secondOutcome)
                                           : QCoro::Task<void>();
        // The owner is destroyed only after the request has reached the server, so the abort meets
        // a fetch that is really running.
        QVERIFY(m_server.waitForRequests(before + 1));
        first.reset();
        if (!aborted) {
            QTRY_COMPARE(m_server.heldPieces(), 1);
            // The first owner is gone by now. If that had ended the fetch, the second caller would
            // get no picture from the piece released here.
            m_server.releaseHeld();
        }
        if (aborted) {
            QTRY_VERIFY(firstOutcome.has_value());
            QVERIFY(!firstOutcome->has_value());
            // The connection must close too, so the fetch itself has stopped and not just the
            // waiting of its caller.
            QTRY_COMPARE(m_server.openConnections(), 0);
        } else {
            QTRY_VERIFY(secondOutcome.has_value());
            QVERIFY(secondOutcome->has_value());
            // The gone owner's caller ends with the same fetch.
            QVERIFY(firstOutcome.has_value());
        }
        // Also covers the rows with two callers: the second joined the fetch and sent no request
        // of its own.
        QCOMPARE(int(m_server.requests().size()), before + 1);
    }

    // The application closing aborts what still runs: every caller of a fetch, the first and
    // those that joined it, has its answer before abortAll returns, without the event loop
    // (which does not run again then).
    void closingEndsEveryLoad()
    {
        ScriptedReply held{200, {{"Content-Type", "image/png"}}, m_red};
        // Ten minutes, far longer than the test waits, so nothing but the abort can end the loads.
        held.firstByteDelayMs = 600000;
        m_server.route("GET", "/held-at-close.png", held);
        const QString url = m_server.url(QStringLiteral("/held-at-close.png"));
        const int before = int(m_server.requests().size());
        using Outcome = std::optional<std::optional<QImage>>;
        Outcome first, joined;
        auto await = [](QString address, Outcome &out) -> QCoro::Task<void> {
            out = co_await NetworkImageLoader::load(address);
        };
        QCoro::Task<void> firstLoad = await(url, first);
        QCoro::Task<void> joinedLoad = await(url, joined);
        QVERIFY(m_server.waitForRequests(before + 1));
        // Makes sure that both are still waiting, so the answers below can come only from
        // abortAll.
        QVERIFY(!first && !joined);
        NetworkImageLoader::abortAll();
        QVERIFY(first && !first->has_value());
        QVERIFY(joined && !joined->has_value());
    }

    void inlineTextDecodedOnce()
    {
        const QString green = "data:image/png;base64," + QString::fromLatin1(pngOf(Qt::green).toBase64());
        const QString blue = "data:image/png;base64," + QString::fromLatin1(pngOf(Qt::blue).toBase64());
        // Two widgets of different size and decoration share one text, so size, ring and shadow
        // must not lead to a second decode.
        AvatarWidget first(green, 30, false, true);
        AvatarWidget second(green, 50, true, false);
        QTRY_VERIFY(settled(first.picture()));
        // Not waited for: when the first widget has its picture, the second has it too, since they
        // share the result.
        QVERIFY(settled(second.picture()));
        // Setting the same text again and painting both widgets must leave the count at 1.
        first.setAvatar(green);
        first.grab();
        second.grab();
        QCOMPARE(AvatarImages::instance().inlineDecodeCount(), 1);
        first.setAvatar(blue);
        QTRY_COMPARE(first.picture().state, AvatarPicture::State::Ready);
        QVERIFY(close(centreOf(first), Qt::blue));
        QCOMPARE(AvatarImages::instance().inlineDecodeCount(), 2);
        // The second widget keeps its picture although the first one moved on to another.
        QVERIFY(close(centreOf(second), Qt::green));
        // A failed text is not decoded again either.
        AvatarWidget broken("data:image/png;base64,!!!", 30, false, false);
        QTRY_VERIFY(settled(broken.picture()));
        broken.grab();
        // The text after the comma is not Base64, so its one attempt fails and brings the count to
        // 3. The grab before it would make it 4 if failures were forgotten.
        QCOMPARE(AvatarImages::instance().inlineDecodeCount(), 3);
    }

    void picturesOfOnePaintAreDecodedTogether()
    {
        // Twelve different pictures asked for at once, as a list's newly shown rows ask: each
        // ends with its own picture, and they share a few pool tasks.
        AvatarImages &images = AvatarImages::instance();
        QStringList avatars;
        QList<QColor> colours;
        // The hues lie 30 degrees apart, which changes one channel by about 127 from one picture
        // to the next. That is far more than close() allows, so a mixed-up picture is noticed.
        for (int i = 0; i < 12; ++i) {
            colours << QColor::fromHsv(i * 30, 255, 255);
            avatars << "data:image/png;base64," + QString::fromLatin1(pngOf(colours.last()).toBase64());
        }
        // Asking queues the picture and returns Pending at once. The event loop does not run
        // between these calls, so the twelve requests can be gathered.
        for (const QString &avatar : avatars)
            QCOMPARE(images.picture(avatar).state, AvatarPicture::State::Pending);
        QTRY_VERIFY(std::all_of(avatars.cbegin(), avatars.cend(),
                                [&](const QString &a) { return settled(images.picture(a)); }));
        for (qsizetype i = 0; i < avatars.size(); ++i) {
            const AvatarPicture picture = images.picture(avatars[i]);
            QCOMPARE(picture.state, AvatarPicture::State::Ready);
            const QColor centre = picture.image.pixelColor(picture.image.rect().center());
            QVERIFY2(close(centre, colours[i]), qPrintable(QString::number(i)));
        }
        QCOMPARE(images.inlineDecodeCount(), 12);
        // Twelve pictures in at most two tasks; one task for each picture would give 12.
        QVERIFY2(images.decodeTaskCount() <= 2, qPrintable(QString::number(images.decodeTaskCount())));

        // Forgotten before their decode began: asked for again, they are decoded anew, and
        // the forgotten request leaves nothing behind.
        const QString red =
            "data:image/png;base64," + QString::fromLatin1(pngOf(Qt::red, QSize(40, 40)).toBase64());
        // The size of 40 makes this text differ from the red among the twelve, which would be
        // Ready already.
        QCOMPARE(images.picture(red).state, AvatarPicture::State::Pending);
        images.clear();
        QCOMPARE(images.picture(red).state, AvatarPicture::State::Pending);
        QTRY_COMPARE(images.picture(red).state, AvatarPicture::State::Ready);
        // clear() also sets the counters back, so after the 12 from above this is 1. The forgotten
        // request would show as a second decode.
        QCOMPARE(images.inlineDecodeCount(), 1);
        QCOMPARE(images.decodeTaskCount(), 1);
        QVERIFY(close(images.picture(red).image.pixelColor(10, 10), Qt::red));
    }

    void restoredFileShowsAgain()
    {
        const QString path = m_docs + "/avatars/later.png";
        // Removes what an earlier run may have left, so the widget really starts without its file.
        QFile::remove(path);
        AvatarWidget widget("rel://avatars/later.png", 40, false, false);
        // Holds right after construction: a missing local file is known at once.
        QCOMPARE(widget.picture().state, AvatarPicture::State::Fallback);
        writeFile(path, pngOf(Qt::blue));
        // Nothing tells the widget that the file has appeared, and setAvatar is not called again;
        // it has to notice by itself.
        QTRY_COMPARE(widget.picture().state, AvatarPicture::State::Ready);
    }

    void ringAndShadow()
    {
        AvatarWidget plain("rel://avatars/red.png", 60, false, false);
        AvatarWidget both("rel://avatars/red.png", 60, true, true);
        const QMarginsF m = AvatarWidget::shadowMargins();
        QVERIFY(m.bottom() > m.top());
        // The widget grows by the shadow margins and the circle moves in by them, keeping its
        // diameter of 60.
        QCOMPARE(both.circleRect(), QRectF(m.left(), m.top(), 60, 60));
        // Waiting for one widget is enough, as the plain one shows the same file.
        QTRY_COMPARE(both.picture().state, AvatarPicture::State::Ready);
        const QImage shot = both.grab().toImage();
        const QPointF c = both.circleRect().center();
        // The ring: dark grey on the circle's edge, the picture inside.
        QVERIFY(close(shot.pixelColor(int(c.x()), int(both.circleRect().top()) + 1),
                      QColor(0x42, 0x42, 0x42)));
        QVERIFY(close(shot.pixelColor(int(c.x()), int(c.y())), Qt::red));
        // The shadow: below the circle more than above it.
        const int below = shot.pixelColor(int(c.x()), int(both.circleRect().bottom()) + 4).alpha();
        const int above = shot.pixelColor(int(c.x()), int(both.circleRect().top()) - 4).alpha();
        QVERIFY2(below > above && below > 20, qPrintable(QString("%1 %2").arg(below).arg(above)));
        // Without either, the circle's edge is the picture.
        const QImage flat = plain.grab().toImage();
        // The middle of the upper edge, two pixels down, where a ring would be.
        QVERIFY(close(flat.pixelColor(30, 2), Qt::red));
    }

    void smallPicturesAreScaledSmoothly_data()
    {
        QTest::addColumn<int>("side"); // of the picture
        QTest::addColumn<bool>("palette"); // stored as a palette PNG, as small pictures often are
        QTest::addColumn<int>("diameter");
        QTest::newRow("8 px picture in a list row") << 8 << false << 48;
        QTest::newRow("16 px palette picture in a list row") << 16 << true << 48;
        QTest::newRow("16 px picture in the editor") << 16 << false << 96;
        QTest::newRow("32 px palette picture in the editor") << 32 << true << 96;
    }
    void smallPicturesAreScaledSmoothly()
    {
        // A checkerboard drawn larger, from its file as every avatar is: blocky scaling gives
        // only black and white squares, smooth scaling the greys between them.
        QFETCH(int, side);
        QFETCH(bool, palette);
        QFETCH(int, diameter);
        QImage board(side, side, QImage::Format_RGB32);
        // Neighbours always differ in colour, so each enlarged square meets the opposite colour on
        // every side.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                board.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
        if (palette)
            board = board.convertToFormat(QImage::Format_Indexed8, {qRgb(0, 0, 0), qRgb(255, 255, 255)});
        const QString name = QStringLiteral("avatars/board%1%2.png").arg(side).arg(palette ? "p" : "");
        QVERIFY(board.save(m_docs + QLatin1Char('/') + name));
        AvatarWidget widget(QStringLiteral("rel://") + name, diameter, false, false);
        widget.show();
        QTRY_COMPARE(widget.picture().state, AvatarPicture::State::Ready);
        const QImage shot = widget.grab().toImage();
        // Along the middle row, away from the circle's edge.
        const QRectF circle = widget.circleRect();
        const int y = int(circle.center().y());
        int between = 0;
        // Leaves out a quarter of the diameter at each end. For 48 that leaves about 24 pixels to
        // look at, for 96 about 48.
        for (int x = int(circle.left() + diameter / 4); x < int(circle.right() - diameter / 4); ++x) {
            const int grey = qGray(shot.pixel(x, y));
            // Leaves a margin at both ends, so a slightly changed black or white does not count as
            // a grey.
            if (grey > 24 && grey < 232)
                ++between;
        }
        // Asks for more than about a quarter of the pixels looked at: over 6 of 24 for a diameter
        // of 48.
        QVERIFY2(between > diameter / 8, qPrintable(QString::number(between)));
    }

    void looks_data() { test::addLanguageRows(); }
    void looks()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        AvatarImages &images = AvatarImages::instance();
        const QString photo = "rel://avatars/photo.png";
        QImage picture(200, 200, QImage::Format_RGB32);
        {
            // The inner braces end the painter before the image is saved, as an image should not
            // be used while it is still being painted on.
            QPainter p(&picture);
            QLinearGradient g(0, 0, 200, 200);
            g.setColorAt(0, QColor(255, 170, 120));
            g.setColorAt(1, QColor(90, 60, 160));
            p.fillRect(picture.rect(), g);
            p.setBrush(QColor(250, 230, 200));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(100, 85), 45, 45);
            p.drawEllipse(QPointF(100, 210), 80, 60);
        }
        picture.save(m_docs + "/avatars/photo.png");
        QTRY_COMPARE(images.picture(photo).state, AvatarPicture::State::Ready);
        Gallery gallery;
        const AvatarPicture ready = images.picture(photo);
        // The loading states are built by hand, so the pictures show a fixed progress without any
        // fetch. The second one below keeps the default progress and stands for an unknown length.
        AvatarPicture half;
        half.state = AvatarPicture::State::Loading;
        half.progress = 0.6;
        AvatarPicture spinning;
        spinning.state = AvatarPicture::State::Loading;
        // The four combinations of ring and shadow, then the two loading looks, then the fallback
        // that an empty avatar gives.
        gallery.items = {{ready, false, false}, {ready, true, false},  {ready, false, true},
                         {ready, true, true},   {half, true, true},    {spinning, false, true},
                         {images.picture({}), false, false}};
        const QMarginsF m = AvatarWidget::shadowMargins();
        gallery.resize(int(gallery.items.size() * (64 + m.left() + m.right())),
                       int(64 + m.top() + m.bottom()));
        VANTI_VERIFY_PICTURE(&gallery, chinese ? "avatars_zh" : "avatars_en", {});

        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        QList<Record> five;
        for (const char *name : {"red", "blue", "photo", "red", "blue"})
            five.append(Record{{"avatar", std::string("rel://avatars/") + name + ".png"}});
        // The layout belongs to row, so the added widgets become its children and are deleted with
        // it.
        layout->addWidget(new StackedAvatars({five, {}, 32, 0.65, 3}));
        layout->addWidget(new StackedAvatars({QList<Record>{five[2], five[1]}, {}, 32, 0.65, 3}));
        layout->addWidget(new StackedAvatars({QList<Record>{five[2]}, {}, 32, 0.5, 3}));
        row.setStyleSheet("background: " + ShellTheme::scheme().surface.name());
        row.show();
        // The stacked avatars draw pictures that are loaded in the background, so the picture is
        // taken only when they are all Ready.
        QTRY_VERIFY(std::all_of(five.begin(), five.end(), [&images](const Record &r) {
            return images.picture(json::getString(r, "avatar")).state ==
                   AvatarPicture::State::Ready;
        }));
        VANTI_VERIFY_PICTURE(&row, chinese ? "stacked_avatars_zh" : "stacked_avatars_en", {});
    }
};

VANTI_REGISTER_TEST(TestAvatar)
#include "tst_avatar.moc"
