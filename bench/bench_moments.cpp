// One page of a role's moments feed (20 posts with their images, likes and comments) out of a
// role with 10,000 moments, among 30,000 moments of three roles; first page and a deep page.
// The manager's refresh of ten loaded pages (the target is 30 ms), and clearing all 5,000
// moments of a role with their images, likes and comments (the target is 1 s).
#include "core/moments/MomentsManager.h"
#include "core/storage/DbService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

constexpr int kPerRole = 10000;

// Writes roles named prefix plus number, each with perRole moments. The defaults give role0 to
// role2 for the page and refresh runs; the clearing run passes its own prefix, so its rows never
// mix with theirs.
void fill(Database &db, const QString &rolePrefix = QStringLiteral("role"), int roles = 3,
          int perRole = kPerRole)
{
    // One transaction spans the whole fill: by default 30,000 moments with three images, three
    // likes and three comments each, 300,000 rows. The statements are prepared once and reset
    // before each new set of values.
    Transaction tx(db);
    Statement moment(db, "INSERT INTO moments (id, role_id, role_name, role_avatar, content, "
                         "timestamp, created_at, updated_at) VALUES (?, ?, 'R', '', ?, ?, ?, ?)");
    Statement image(db, "INSERT INTO moment_images (moment_id, image_url, image_order, created_at) "
                        "VALUES (?, ?, ?, '2024-01-01T00:00:00.000')");
    Statement like(db, "INSERT INTO moment_likes (moment_id, user_name, created_at) "
                       "VALUES (?, ?, '2024-01-01T00:00:00.000')");
    Statement comment(db, "INSERT INTO moment_comments (moment_id, user_name, content, created_at) "
                          "VALUES (?, 'U', 'a comment of some length', ?)");
    const std::string content(200, 'x');
    for (int role = 0; role < roles; ++role) {
        for (int i = 0; i < perRole; ++i) {
            const QString id = QStringLiteral("%1%2_%3").arg(rolePrefix).arg(role).arg(i);
            // The time is derived from the index alone, so every fill gives the same data. For i =
            // 4321 the month is 1 + 4, the day 1 + 108 % 28 = 25, the hour 2160 % 24 = 0 and the
            // minute 1: 2024-05-25T00:01. Days stop at 28, so the date is valid in any month.
            const QString ts = QStringLiteral("2024-%1-%2T%3:%4:00.000")
                                   .arg(1 + i / 1000 % 12, 2, 10, QLatin1Char('0'))
                                   .arg(1 + i / 40 % 28, 2, 10, QLatin1Char('0'))
                                   .arg(i / 2 % 24, 2, 10, QLatin1Char('0'))
                                   .arg(i % 60, 2, 10, QLatin1Char('0'));
            moment.reset();
            moment.bind(1, id).bind(2, QString(rolePrefix + QString::number(role)));
            moment.bind(3, std::string_view(content)).bind(4, ts).bind(5, ts).bind(6, ts);
            moment.exec();
            // k serves as the image's order and as part of the user name, so a moment's three
            // likes come from three different users.
            for (int k = 0; k < 3; ++k) {
                image.reset();
                image.bind(1, id).bind(2, QStringLiteral("https://img/%1/%2.png").arg(i).arg(k));
                image.bind(3, k);
                image.exec();
                like.reset();
                like.bind(1, id).bind(2, QStringLiteral("user%1").arg(k));
                like.exec();
                comment.reset();
                comment.bind(1, id).bind(2, ts);
                comment.exec();
            }
        }
    }
    tx.commit();
}

// Members are destroyed in reverse order, so the service goes before the folder is removed.
struct Fixture
{
    QTemporaryDir dir;
    DbService service;
    Fixture()
    {
        // Must be set before the database is requested on the next line, to point the data folder
        // at the temporary one.
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        auto db = service.databaseSync();
        fill(*db);
    }
};

// Filled on the first call and shared by all later ones, so the cost falls before the caller's
// timed loop.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_RoleMomentsPage(benchmark::State &state)
{
    Fixture &f = fixture();
    // Offset 0 or 5000; both leave at least 20 of the role's 10,000 moments, so a full page is
    // expected.
    const int offset = int(state.range(0));
    for (auto _ : state) {
        const QList<Record> page = QCoro::waitFor(f.service.getRoleMoments(
            QStringLiteral("role1"), 20, offset));
        if (page.size() != 20)
            state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_RefreshTenPages(benchmark::State &state)
{
    // Called only for its effects, the environment and the filled tables.
    fixture();
    // The bench library runs this function more than once: each run starts from a manager of
    // its own, with exactly ten pages loaded, not from the last run's.
    MomentsManager::releaseInstance(QStringLiteral("role2"));
    auto manager = MomentsManager::forRole(QStringLiteral("role2"));
    QCoro::waitFor(manager->ensureInitialized());
    // Initialization brings the first page and these nine calls the rest; the size check in the
    // loop relies on that total.
    for (int i = 0; i < 9; ++i)
        QCoro::waitFor(manager->loadMoreMoments());
    for (auto _ : state) {
        const QList<Record> all = QCoro::waitFor(manager->refreshMoments());
        if (all.size() != 10 * MomentsManager::kPageSize)
            state.SkipWithError("not ten pages");
        benchmark::DoNotOptimize(all);
    }
}

void BM_ClearAllMoments(benchmark::State &state)
{
    Fixture &f = fixture();
    const int count = int(state.range(0));
    // "clear0" is what fill builds from the prefix "clear" and its only role, 0.
    auto manager = MomentsManager::forRole(QStringLiteral("clear0"));
    QCoro::waitFor(manager->ensureInitialized());
    for (auto _ : state) {
        state.PauseTiming();
        // Each clearing empties the role, so the same ids, clear0_0 onwards, are inserted again
        // before the next one, outside the timing.
        fill(*f.service.databaseSync(), QStringLiteral("clear"), 1, count);
        state.ResumeTiming();
        QCoro::waitFor(manager->clearAllMoments());
    }
}

} // namespace

BENCHMARK(BM_RoleMomentsPage)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshTenPages)->Unit(benchmark::kMillisecond);
// The fixed count also limits the untimed refills to five.
BENCHMARK(BM_ClearAllMoments)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    // The application object must exist before the benchmarks run, because QCoro::waitFor spins an
    // event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
