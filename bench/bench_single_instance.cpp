// The single-instance check at start-up, when no other copy runs (every ordinary start): the
// locks in the data and config folders taken and the local socket listened on, then given
// back. It runs before the first window, so it must stay a few file calls: claim < 1 ms.
#include "bench/BenchSupport.h"
#include "core/platform/AppPaths.h"
#include "core/shell/SingleInstance.h"

#include <QCoroTask>

namespace {

void BM_SingleInstanceClaim(benchmark::State &state)
{
    const QStringList folders{vanti::AppPaths::documentsDir(), vanti::AppPaths::configDir()};
    for (auto _ : state) {
        vanti::SingleInstance instance(folders);
        const auto claim = QCoro::waitFor(instance.claim());
        if (claim != vanti::SingleInstance::Claim::First)
            state.SkipWithError("the folders were held");
    }
}
BENCHMARK(BM_SingleInstanceClaim)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return vanti::bench::runInTemporaryHome(argc, argv);
}
