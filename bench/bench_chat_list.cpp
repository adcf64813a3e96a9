// The Chat tab over 10,000 stored chats (each with a role, an avatar reference and a last
// message), offscreen:
// - SortedLoad: the summaries read from the database and sorted, as every reload of the list
//   does (claim: within 300 ms);
// - FilterKeystroke: one more character typed into the search field, up to the repainted list
//   (claim: within 16 ms, one frame);
// - PinToRepaint: a chat at the bottom pinned, from the star's action to the repainted list
//   with the chat on top (claim: within 100 ms).
#include "bench/BenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "core/chatlist/ChatListState.h"
#include "core/platform/Text.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/chatlist/ChatListView.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

constexpr int kChats = 10000;

// 10,000 chats, one message each, written in one transaction (setup, not measured).
void seedChats()
{
    DbService service;
    auto db = QCoro::waitFor(service.database());
    Transaction tx(*db);
    Statement chat(*db, "INSERT INTO chats (id, title, created_at, updated_at, data) "
                        "VALUES (?, ?, ?, ?, ?)");
    Statement message(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                           "VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < kChats; ++i) {
        const QString id = QStringLiteral("chat-%1").arg(i);
        const QString title = QStringLiteral("Chat %1 with Role %2").arg(i).arg(i % 97);
        const QString time = bench::timestampOf(i * 7);
        Record data{{"id", toStd(id)},
                    {"title", toStd(title)},
                    {"created_at", toStd(time)},
                    {"updated_at", toStd(time)},
                    {"is_pinned", i % 500 == 0},
                    {"role",
                     {{"id", toStd(QStringLiteral("role-%1").arg(i % 97))},
                      {"name", toStd(QStringLiteral("Role %1").arg(i % 97))},
                      {"avatar", toStd(QStringLiteral("rel://avatar_%1.jpg").arg(i % 97))}}}};
        chat.bind(1, id).bind(2, title).bind(3, time).bind(4, time);
        chat.bind(5, std::string_view(json::dump(data)));
        chat.exec();
        chat.reset();
        message.bind(1, id).bind(2, "assistant");
        message.bind(3, QStringLiteral("<think>planning</think>Reply number %1, long enough to "
                                       "be cut in the preview of its row.")
                            .arg(i));
        message.bind(4, time).bind(5, QStringLiteral("uuid-%1").arg(i));
        message.exec();
        message.reset();
    }
    tx.commit();
}

void BM_SortedLoad(benchmark::State &state)
{
    for (auto _ : state) {
        const QList<Record> sorted =
            QCoro::waitFor(ChatMetaManager::instance().getSortedChatRecords());
        if (sorted.size() != kChats)
            state.SkipWithError("chats missing");
        benchmark::DoNotOptimize(sorted.constData());
    }
}
BENCHMARK(BM_SortedLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

// The page shown and loaded, as the user sees it on the Chat tab.
std::unique_ptr<ui::ChatListPage> loadedPage()
{
    auto page = std::make_unique<ui::ChatListPage>();
    page->resize(720, 900);
    page->show();
    bench::spinUntil([&] { return page->state()->isInitialized() && !page->state()->isLoading(); });
    QCoreApplication::processEvents();
    return page;
}

void BM_FilterKeystroke(benchmark::State &state)
{
    auto page = loadedPage();
    page->openSearch();
    QLineEdit *field = page->searchField();
    QWidget *viewport = page->listView()->viewport();
    // Typing a title character by character, then starting over.
    const QString typed = QStringLiteral("chat 12 with role 5");
    int at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (at == typed.size()) {
            field->clear();
            viewport->repaint();
            at = 0;
        }
        state.ResumeTiming();
        field->setText(typed.left(++at));
        viewport->repaint();
    }
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PinToRepaint(benchmark::State &state)
{
    auto page = loadedPage();
    ui::ChatListView *view = page->listView();
    ui::ChatListModel *model = view->chatsModel();
    for (auto _ : state) {
        state.PauseTiming();
        // The chat at the bottom: unpinned and the oldest.
        const QString chatId =
            model->data(model->index(model->rowCount() - 1), ui::ChatListModel::ChatIdRole)
                .toString();
        state.ResumeTiming();
        auto pinning = page->state()->_togglePinChat(chatId);
        bench::spinUntil([&] {
            return model->data(model->index(0), ui::ChatListModel::ChatIdRole).toString() == chatId;
        });
        view->viewport()->repaint();
    }
}
BENCHMARK(BM_PinToRepaint)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) { seedChats(); });
}
