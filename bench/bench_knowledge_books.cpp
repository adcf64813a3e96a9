// Listing a library of 1,000 knowledge books with their meta, as the knowledge book page does
// each time it opens.
#include "core/platform/AppPaths.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

// Fills the book folder and its meta before the timed loop, so only the listing is measured. The
// benchmark library may call this function several times while it settles on an iteration count,
// and later calls find the books already there and skip the filling.
static void BM_ListKnowledgeBooksWithMeta(benchmark::State &state)
{
    const int count = int(state.range(0));
    StorageService storage;
    const QString folder = AppPaths::documentsSubdir(QStringLiteral("vectorBook"));
    if (storage.getKnowledgeBooks().size() < count) {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("book_%1.txt").arg(i);
            QFile f(folder + QLatin1Char('/') + name);
            if (f.open(QIODevice::WriteOnly))
                f.write("some text of the book");
            // Opening for writing creates an empty file, closed when the temporary goes:
            // book_0.txt gets a .vector.json beside it, book_1.txt none.
            if (i % 2 == 0) // half of them vectorised
                QFile(folder + QLatin1Char('/') + name + QStringLiteral(".vector.json"))
                    .open(QIODevice::WriteOnly);
            // Ten groups of 100 at 1,000 books; book_37.txt lands in group 7.
            storage.updateKnowledgeBookMeta(name, QStringLiteral("group %1").arg(i % 10));
        }
    }
    for (auto _ : state) {
        auto books = storage.getKnowledgeBooksWithMeta();
        benchmark::DoNotOptimize(books);
    }
    // One more listing, outside the timing, reports how many books were really listed.
    state.counters["books"] = double(storage.getKnowledgeBooksWithMeta().size());
}
BENCHMARK(BM_ListKnowledgeBooksWithMeta)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A throw-away home: the benchmark never touches the user's documents or preferences.
    QTemporaryDir home;
    // Set before the application object exists, so path lookups from then on see these folders.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs while the application and the temporary folder still exist; both go after the return.
    PreferenceStore::setInstance(nullptr);
    return 0;
}
