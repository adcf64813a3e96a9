// The notebook page of a chat with 5,000 entries (20 categories, values of about 200
// characters in English and Chinese) in a real database: reading them all, the filter run at
// every keystroke of the search (the claim: under 16 ms per keystroke), and the page itself
// (offscreen): its first frame, and a letter typed into its search with the list measured and
// painted again.
#include "bench/WidgetBenchSupport.h"
#include "core/prompts/NotebookState.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "core/tools/DbNotebookStore.h"
#include "ui/common/ShellTheme.h"
#include "ui/prompts/NotebookListView.h"
#include "ui/prompts/NotebookManagementPage.h"

#include <QCoroTask>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

constexpr int kEntries = 5000;
const QString kBenchChat = QStringLiteral("bench-chat");

QString benchValue(int i)
{
    QString value = QStringLiteral("Entry %1 remembers what happened in the story. ").arg(i);
    while (value.size() < 200)
        value += QStringLiteral("The traveller keeps a lantern, 旅人提着一盏不灭的灯, and a map. ");
    return value;
}

// 5,000 entries of the bench chat, written once in one transaction.
void fillNotebook()
{
    DbService db;
    auto conn = db.databaseSync();
    conn->exec("DELETE FROM kvdata");
    Transaction tx(*conn);
    Statement insert(*conn, "INSERT INTO kvdata (chat_id, category, key, value, created_at, "
                            "updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kEntries; ++i) {
        insert.reset();
        insert.bind(1, kBenchChat)
            .bind(2, QStringLiteral("category_%1").arg(i % 20))
            .bind(3, QStringLiteral("key_%1").arg(i))
            .bind(4, benchValue(i))
            .bind(5, "2024-01-01T00:00:00.000")
            .bind(6, "2024-01-01T00:00:00.000");
        insert.exec();
    }
    tx.commit();
}

std::shared_ptr<NotebookState> loadedState()
{
    auto state = std::make_shared<NotebookState>(kBenchChat, std::make_shared<DbNotebookStore>(),
                                                 std::make_shared<StorageService>());
    QCoro::waitFor(state->load());
    return state;
}

void BM_NotebookLoad5000(benchmark::State &state)
{
    auto notebook = loadedState();
    for (auto _ : state) {
        const auto error = QCoro::waitFor(notebook->load());
        if (error || notebook->entries().size() != kEntries)
            state.SkipWithError("unexpected load");
    }
}
BENCHMARK(BM_NotebookLoad5000)->Unit(benchmark::kMillisecond);

// One keystroke: the text grows or shrinks by a letter and the filter runs over every entry.
void BM_NotebookFilterKeystroke5000(benchmark::State &state)
{
    auto notebook = loadedState();
    const QString texts[] = {QStringLiteral("lan"), QStringLiteral("lant")};
    int next = 0;
    for (auto _ : state) {
        notebook->setSearchText(texts[next]);
        next = 1 - next;
        benchmark::DoNotOptimize(notebook->listedCount());
    }
    if (notebook->listedCount() != kEntries)
        state.SkipWithError("every entry should match");
}
BENCHMARK(BM_NotebookFilterKeystroke5000)->Unit(benchmark::kMillisecond);

// The worst case: a text found nowhere, so that every key and value is searched whole.
void BM_NotebookFilterNoMatch5000(benchmark::State &state)
{
    auto notebook = loadedState();
    const QString texts[] = {QStringLiteral("nowhere to be found"),
                             QStringLiteral("nowhere to be found!")};
    int next = 0;
    for (auto _ : state) {
        notebook->setSearchText(texts[next]);
        next = 1 - next;
        benchmark::DoNotOptimize(notebook->listedCount());
    }
    if (notebook->listedCount() != 0)
        state.SkipWithError("nothing should match");
}
BENCHMARK(BM_NotebookFilterNoMatch5000)->Unit(benchmark::kMillisecond);

// From constructing the page (which reads the entries) to its first painted frame.
void BM_NotebookPageFirstFrame5000(benchmark::State &state)
{
    for (auto _ : state) {
        auto page = std::make_unique<ui::NotebookManagementPage>(kBenchChat);
        page->resize(900, 800);
        page->show();
        QCoro::waitFor(page->reload());
        const QPixmap frame = page->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NotebookPageFirstFrame5000)->Unit(benchmark::kMillisecond);

// A letter typed into the shown page's search: filtering, the list's rows measured and the
// visible ones painted. Every entry matches both texts, the most rows to lay out.
void BM_NotebookPageSearchLetter5000(benchmark::State &state)
{
    ui::NotebookManagementPage page(kBenchChat);
    page.resize(900, 800);
    page.show();
    QCoro::waitFor(page.reload());
    page.showSearch();
    QCoreApplication::processEvents();
    ui::NotebookListView *list = page.listView();
    QLineEdit *field = page.searchField();
    field->setText(QStringLiteral("l")); // the first search measures every row once
    bool longer = true;
    for (auto _ : state) {
        field->setText(longer ? QStringLiteral("la") : QStringLiteral("l"));
        longer = !longer;
        list->doItemsLayout();
        list->viewport()->repaint();
    }
    if (list->model()->rowCount() != kEntries)
        state.SkipWithError("unexpected number of listed entries");
}
BENCHMARK(BM_NotebookPageSearchLetter5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv,
                                            [](const QTemporaryDir &) { fillNotebook(); });
}
