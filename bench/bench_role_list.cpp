// The Roles tab's order and search over 5,000 roles (some pinned, names in mixed case and
// Chinese): sorting the whole list as a reload does, and filtering it as each keystroke in
// the search field does.
#include "core/platform/Text.h"
#include "core/roles/RoleList.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

// The fixed seed gives both benchmarks the same roles. A name is a stem and a number from 0 to
// 99999, such as "Mira 4821"; names may repeat, ids do not.
QList<vanti::Record> makeRoles(int count)
{
    static const char *const stems[] = {"Aria", "knight", "Mira", "detective", "猫娘", "老师",
                                        "Zed", "pilot", "Luna", "bard"};
    QRandomGenerator random(17);
    QList<vanti::Record> roles;
    roles.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(stems[random.bounded(int(std::size(stems)))]) +
                             QStringLiteral(" %1").arg(random.bounded(100000));
        // The pinned flag is stored as text, not as a boolean; one role in 50 on average has it,
        // about 100 of 5,000.
        roles.append(vanti::Record{{"id", vanti::toStd(QStringLiteral("role-%1").arg(i))},
                                   {"name", vanti::toStd(name)},
                                   {"desp", "A role with a description of ordinary length."},
                                   {"avatar", "rel://avatar.jpg"},
                                   {"is_pinned", random.bounded(50) == 0 ? "true" : "false"}});
    }
    return roles;
}

void BM_SortRoles(benchmark::State &state)
{
    const QList<vanti::Record> roles = makeRoles(int(state.range(0)));
    for (auto _ : state) {
        // Sorting works in place, so each iteration needs a fresh unsorted copy. QList shares its
        // data until the first write, so the real copying happens inside sortRoles and is part of
        // the measured time.
        QList<vanti::Record> copy = roles;
        vanti::RoleList::sortRoles(copy);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SortRoles)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FilterRoles(benchmark::State &state)
{
    QList<vanti::Record> roles = makeRoles(int(state.range(0)));
    // Sorted once outside the loop, so the filter's time does not include it.
    vanti::RoleList::sortRoles(roles);
    const QStringList queries = {QStringLiteral("a"), QStringLiteral("KNI"), QStringLiteral("猫"),
                                 QStringLiteral("luna 4")};
    int at = 0;
    for (auto _ : state) {
        // Takes the queries in turn (0, 1, 2, 3, 0 and so on), so the reported time is a mean over
        // the four, not the cost of one.
        auto shown = vanti::RoleList::filterRoles(roles, queries[at++ % queries.size()]);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_FilterRoles)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
