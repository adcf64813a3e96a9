// The backup page's preview view for a backup of 5,000 chats and 2,000 notepad rows (with a
// few of every other kind): from the preview reaching the page to its first frame (the view
// built, laid out and painted once, offscreen; its lists closed, as they start), the same with
// the chat list open, and ticking one chat off in the open list until its next frame. The
// claims: the view within 100 ms, a tick within 16 ms.
#include "bench/WidgetBenchSupport.h"
#include "core/backup/BackupPageState.h"
#include "core/platform/Text.h"
#include "ui/backup/BackupItemList.h"
#include "ui/backup/BackupPreviewView.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/common/CollapsibleSection.h"

#include <QCoreApplication>
#include <QPixmap>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

// Two cases share one made-up preview record, built once, and drive a real settings page with it.
// The record goes in through the page state's showPreview, and the resulting view, sections and
// list are then fetched back from the page. One case times that whole path up to a grabbed frame,
// the other keeps one page open and times single changes to the chat list's model.
constexpr int kChats = 5000;
constexpr int kNotes = 2000;

Record bigPreview()
{
    Record preview{{"timestamp", "2026-01-01T10:00:00Z"}, {"size", 734003200},
                   {"hasDatabase", true}, {"dbChatCount", kChats}};
    Record chats = Record::array();
    Record fileIds = Record::array();
    Record memories = Record::array();
    for (int i = 0; i < kChats; ++i) {
        // The index goes in twice, as four decimal and four hex digits, so ids are unique and have
        // the usual 8-4-4-4-12 shape: 4999 gives 0b6f4999-8c1d-4e5f-9a7b-3c2d1e0f1387.
        const std::string id = toStd(QStringLiteral("0b6f%1-8c1d-4e5f-9a7b-3c2d1e0f%2")
                                         .arg(i, 4, 10, QLatin1Char('0'))
                                         .arg(i, 4, 16, QLatin1Char('0')));
        chats.push_back(Record{{"id", id},
                               {"title", toStd(QStringLiteral("Conversation number %1").arg(i))},
                               {"messageCount", 20 + i % 300},
                               {"fromDatabase", true},
                               {"fromFile", i % 3 != 0}});
        // Must be the same test as "fromFile" above, or the id list and the flags would disagree.
        // It leaves out every third chat, so 3,333 of the 5,000 are listed.
        if (i % 3 != 0)
            fileIds.push_back(id);
        // Makes 500 rows. As i is a multiple of 10 here, the count runs through 0, 10, 20 and 30,
        // so empty ones occur too.
        if (i % 10 == 0)
            memories.push_back(Record{{"chatTitle", toStd(QStringLiteral("Conversation number %1").arg(i))},
                                      {"fileName", id + ".json"},
                                      {"count", i % 40}});
    }
    preview["chats"] = std::move(chats);
    preview["fileChatIds"] = std::move(fileIds);
    preview["memories"] = std::move(memories);
    Record notes = Record::array();
    for (int i = 0; i < kNotes; ++i)
        notes.push_back(Record{{"id", i + 1}, {"name", toStd(QStringLiteral("note-%1").arg(i))}});
    preview["kvdata"] = std::move(notes);
    Record roles = Record::array();
    for (int i = 0; i < 100; ++i)
        roles.push_back(Record{{"id", toStd(QStringLiteral("r%1").arg(i))},
                               {"name", toStd(QStringLiteral("Role %1").arg(i))},
                               {"description", "A role with a description that runs over more "
                                               "than one line in a narrow list, and then some."},
                               {"avatar", "media/r.png"}});
    preview["roleConfigs"] = std::move(roles);
    preview["apiConfigs"] = Record::array({Record{{"id", "a1"}, {"name", "Key"}, {"chatModel", "m"}}});
    preview["stories"] = Record::array({Record{{"id", "s1"}, {"title", "Story"}, {"author", "A"}}});
    return preview;
}

const Record &preview()
{
    // Built on the first call, which both cases make outside their timed part.
    static const Record made = bigPreview();
    return made;
}

void BM_PreviewViewFirstFrame(benchmark::State &state)
{
    const bool chatsOpen = state.range(0) != 0;
    ui::BackupSettingsPage page;
    page.resize(1000, 700);
    page.show();
    for (auto _ : state) {
        state.PauseTiming();
        // Clears the last round's preview and delivers pending deleteLater calls while the clock
        // is stopped. No event loop runs between rounds, so old widgets could otherwise pile up.
        page.state().clearSelection();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Copied during the pause and moved in below, so duplicating the record is not timed.
        Record copy = preview();
        state.ResumeTiming();

        page.state().showPreview(QStringLiteral("/home/user/vanti_backup_1.zip"), std::move(copy));
        // The section is used without a null check, so showPreview must have built the view by the
        // time it returns.
        if (chatsOpen)
            page.previewView()->itemSection(QStringLiteral("chats"))->setOpen(true);
        // Grabbing lays out and paints the page at once, without waiting for the event loop.
        const QPixmap frame = page.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
    state.counters["chats"] = kChats;
    state.counters["notes"] = kNotes;
}
BENCHMARK(BM_PreviewViewFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TickOneChat(benchmark::State &state)
{
    ui::BackupSettingsPage page;
    page.resize(1000, 700);
    page.show();
    page.state().showPreview(QStringLiteral("/home/user/vanti_backup_1.zip"), preview());
    ui::BackupPreviewView *view = page.previewView();
    view->itemSection(QStringLiteral("chats"))->setOpen(true);
    // The list is painted once before the loop, so the first tick does not pay for the first
    // frame.
    ui::BackupItemListView *list = view->itemList(QStringLiteral("chats"));
    (void)page.grab();
    int row = 0;
    for (auto _ : state) {
        const QModelIndex index = list->itemsModel()->index(row);
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // Flips whatever state the row has. Rows 0 to 7 take turns, so the ninth round comes back
        // to row 0 and undoes the first.
        list->itemsModel()->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        // Unlike update(), repaint() paints before it returns, which keeps the frame inside the
        // measured round.
        list->viewport()->repaint();
        row = (row + 1) % 8;
    }
}
BENCHMARK(BM_TickOneChat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv);
}
