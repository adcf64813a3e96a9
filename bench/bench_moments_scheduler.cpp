// One check run of the moments auto scheduler over 50 roles whose automatic posting is on,
// each with three enabled time groups of which none is due (each already ran today): the
// walk over the roles, their auto configs and the log lines, without a generation. The
// claim: a check run within 200 ms.
#include "bench/BenchSupport.h"

#include "core/moments/MomentAutoScheduler.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {

constexpr int kRoles = 50;

void storeRoles()
{
    StorageService storage;
    QList<Record> roles;
    const QString today = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    for (int i = 0; i < kRoles; ++i) {
        const QString id = QStringLiteral("role-%1").arg(i);
        roles << Record{{"id", toStd(id)}, {"name", toStd(QStringLiteral("Role %1").arg(i))}};
        Record groups = Record::array();
        for (double hour : {9.0, 13.0, 20.0})
            groups.push_back(Record{{"hour", hour}, {"enabled", true}, {"notify", true}, {"lastRunDate", toStd(today)}});
        storage.saveMomentsAutoConfig(id, Record{{"enabled", true}, {"groups", groups}});
    }
    storage.saveRoleConfigs(roles); // read back from memory at once; written in the background
}

void BM_CheckRunNothingDue(benchmark::State &state)
{
    for (auto _ : state) {
        QCoro::waitFor(MomentAutoScheduler::_checkAndGenerateMoments());
        state.PauseTiming();
        MomentsAutoLog::resetForTests();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CheckRunNothingDue)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv, [] { storeRoles(); });
}
