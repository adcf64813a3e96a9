// The per-chat settings page's state with a large library: 500 roles, 200 masks and 1,000
// injected prompts (half of them manual, in 20 groups). Measured: the load (read the four
// stored lists, group the manual prompts, read every per-chat key of the record), claim
// < 150 ms; building the record Save hands back, claim < 2 ms; and on the page itself, shown
// offscreen at 1366 x 850, ten characters typed into the chat title, each with the events it
// leaves (layouts, paints), until the last one shows.
#include "bench/BenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "core/chatsettings/ChatSettingsState.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/StorageService.h"
#include "ui/chatsettings/BasicSettingsTab.h"
#include "ui/chatsettings/ChatManagementPage.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>

namespace {

using vanti::Record;
using vanti::toStd;

// Stores the library that the benchmarks read back through their own StorageService instances. The
// ids are built from the loop counters, and chatRecord() names some of them again, so the id
// formats here and there have to change together.
void storeLibrary()
{
    vanti::StorageService storage;
    QList<Record> roles;
    // Odd roles carry a voice setting and even ones an empty string, so role-251, the one
    // chatRecord() picks, has language_params to read.
    for (int i = 0; i < 500; ++i)
        roles << Record{{"id", toStd(QStringLiteral("role-%1").arg(i))},
                        {"name", toStd(QStringLiteral("Role %1").arg(i))},
                        {"avatar", "rel://avatars/a.png"},
                        {"description", toStd(QString(600, QLatin1Char('d')))},
                        {"language_params", i % 2 ? "{\"voice\":\"alloy\"}" : ""}};
    storage.saveRoleConfigs(roles);
    QList<Record> masks;
    for (int i = 0; i < 200; ++i)
        masks << Record{{"id", toStd(QStringLiteral("mask-%1").arg(i))},
                        {"name", toStd(QStringLiteral("Mask %1").arg(i))},
                        {"avatar", ""},
                        {"desp", toStd(QString(200, QLatin1Char('p')))},
                        {"isActive", "false"}};
    storage.saveMaskConfigs(masks);
    QList<Record> prompts;
    // The parity of i decides the status: odd prompts are manual, even ones global. Since i % 20
    // keeps that parity, the 500 manual prompts land in the odd-numbered groups, 50 in each: i =
    // 41 is manual and goes to Group 1.
    for (int i = 0; i < 1000; ++i)
        prompts << Record{{"id", toStd(QString::number(1767225600000LL + i))},
                          {"name", toStd(QStringLiteral("Prompt %1").arg(i))},
                          {"content", toStd(QString(400, QLatin1Char('c')))},
                          {"role", "system"},
                          {"position", "relative"},
                          {"enableStatus", i % 2 ? "manual" : "global"},
                          {"group", toStd(QStringLiteral("Group %1").arg(i % 20))}};
    storage.saveInjectedPrompts(prompts);
}

// A chat that points into the stored library, so that loading has a role, a mask and enabled
// prompts to match against it.
Record chatRecord()
{
    QStringList enabled;
    // Starts at 1 and steps by 4, so each id is odd and names a manual prompt: 1, 5, 9 up to 997,
    // 250 in all, half of the manual ones. The base number must equal the one in storeLibrary(),
    // or no id would match.
    for (int i = 1; i < 1000; i += 4)
        enabled << QString::number(1767225600000LL + i);
    return Record{{"id", "bench-chat"},
                  {"title", "Bench"},
                  {"role", {{"id", "role-251"}, {"name", "Role 251"}}},
                  {"mask", {{"id", "mask-7"}}},
                  {"api", {{"id", "none"}}},
                  {"config", {{"enabledPromptIds", vanti::json::fromStringList(enabled)}}}};
}

void BM_ChatSettingsLoad(benchmark::State &state)
{
    const Record record = chatRecord();
    auto storage = std::make_shared<vanti::StorageService>();
    for (auto _ : state) {
        // A fresh state for each iteration, so that each load starts from the bare record; its
        // construction and destruction are timed as well. The storage service is created once,
        // outside the loop.
        vanti::ChatSettingsState settings(record, storage);
        settings.loadNow();
        benchmark::DoNotOptimize(settings.prompts().manualPrompts().size());
    }
}
BENCHMARK(BM_ChatSettingsLoad)->Unit(benchmark::kMillisecond);

void BM_ChatSettingsSavedRecord(benchmark::State &state)
{
    vanti::ChatSettingsState settings(chatRecord(), std::make_shared<vanti::StorageService>());
    // Loaded once before the loop, so that only building the record is timed, from a state that
    // holds the whole library.
    settings.loadNow();
    for (auto _ : state) {
        const Record saved = settings.savedRecord();
        benchmark::DoNotOptimize(saved.size());
    }
}
BENCHMARK(BM_ChatSettingsSavedRecord)->Unit(benchmark::kMicrosecond);

void BM_ChatTitleTenKeystrokes(benchmark::State &state)
{
    using namespace vanti::ui;
    ChatManagementPage page(chatRecord(), [] {}, [](Record) -> QCoro::Task<void> { co_return; },
                            std::make_shared<vanti::StorageService>());
    page.resize(1366, 850);
    page.show();
    // The page is usable only after its state has loaded, so the event loop runs until then; the
    // events still pending are handled next, which keeps the first layout and paint out of the
    // measurement.
    vanti::bench::spinUntil([&page] { return page.state().isLoaded(); }, 10000);
    QCoreApplication::processEvents();
    auto *basic = qobject_cast<BasicSettingsTab *>(page.tabWidget(vanti::ChatSettingsTab::Basic));
    QLineEdit *title = basic->titleField();
    title->setFocus();
    for (auto _ : state) {
        // Emptying the field and handling what follows from it stays off the clock, so each
        // iteration types into an empty title.
        state.PauseTiming();
        title->clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        for (const QChar c : QStringLiteral("Ten chars!")) {
            // The key code is 0 because the line edit inserts the event's text, not its key.
            // Handling the events after each character makes every keystroke pay for its own
            // updates instead of letting ten of them merge into one.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(title, &press);
            QCoreApplication::processEvents();
        }
        benchmark::DoNotOptimize(title->text().size());
    }
}
BENCHMARK(BM_ChatTitleTenKeystrokes)->Unit(benchmark::kMillisecond);

} // namespace

// The benchmarks expect the library to be in place, so storing it is handed over as the setup
// step.
int main(int argc, char **argv)
{
    return vanti::bench::runWidgetsInTemporaryHome(argc, argv,
                                                   [](const QTemporaryDir &) { storeLibrary(); });
}
