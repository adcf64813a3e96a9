// Typing into a draft: the UI-thread time of one keystroke (saving the draft, and the share of
// the batched preference write that runs on the UI thread), on a preference file that holds 50
// API configs and 200 roles. For comparison, the same save written to the file at once.
#include "bench/BenchSupport.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

// 50 API configs of 36 text values and 200 roles with long descriptions: about 1 MB of
// preferences, as a long-time user has them.
void fillPreferences(PreferenceStore &prefs)
{
    Record apis = Record::array();
    for (int i = 0; i < 50; ++i) {
        Record config = Record::object();
        config["id"] = toStd(QStringLiteral("api-%1").arg(i));
        for (int k = 0; k < 35; ++k)
            config[toStd(QStringLiteral("key%1").arg(k))] = std::string(40, char('a' + k % 26));
        apis.push_back(config);
    }
    Record roles = Record::array();
    for (int i = 0; i < 200; ++i) {
        Record role = Record::object();
        role["id"] = toStd(QStringLiteral("role-%1").arg(i));
        role["name"] = "A role";
        role["description"] = std::string(3000, 'd');
        role["greeting"] = std::string(1000, "\"quoted\" "[i % 9]);
        roles.push_back(role);
    }
    prefs.setString(QStringLiteral("api_configs"), json::dumpQ(apis));
    prefs.setString(QStringLiteral("role_configs"), json::dumpQ(roles));
}

struct Keystrokes
{
    qint64 maxNs = 0;
    qint64 totalNs = 0;
    int count = 0;
};

// 100 keystrokes at a typist's pace (one every 20 ms); each keystroke's UI-thread time is the
// save plus whatever the event loop runs for the batch right after it.
Keystrokes type100(StorageService &storage, const QString &chatId)
{
    Keystrokes out;
    QString text;
    for (int i = 0; i < 100; ++i) {
        text += QChar(u'a' + i % 26);
        QElapsedTimer ui;
        ui.start();
        storage.saveDraftMessage(chatId, text);
        QCoreApplication::processEvents();
        const qint64 ns = ui.nsecsElapsed();
        out.maxNs = std::max(out.maxNs, ns);
        out.totalNs += ns;
        ++out.count;
        QThread::msleep(20);
        QElapsedTimer events;
        events.start();
        QCoreApplication::processEvents(); // a batch that came due while the user paused
        const qint64 more = events.nsecsElapsed();
        out.maxNs = std::max(out.maxNs, ns + more);
        out.totalNs += more;
    }
    return out;
}

void BM_DraftKeystroke(benchmark::State &state)
{
    QTemporaryDir dir;
    PreferenceStore prefs(dir.filePath(QStringLiteral("preferences.json")));
    PreferenceStore::setInstance(&prefs);
    fillPreferences(prefs);
    StorageService storage;
    Keystrokes all;
    for (auto _ : state) {
        const Keystrokes k = type100(storage, QStringLiteral("chat-1"));
        all.maxNs = std::max(all.maxNs, k.maxNs);
        all.totalNs += k.totalNs;
        all.count += k.count;
    }
    prefs.flush();
    state.counters["keystroke_mean_ms"] = double(all.totalNs) / all.count / 1e6;
    state.counters["keystroke_max_ms"] = double(all.maxNs) / 1e6;
    state.counters["file_writes"] = double(prefs.fileWrites());
    state.counters["file_kb"] = double(QFileInfo(prefs.filePath()).size()) / 1024;
    PreferenceStore::setInstance(nullptr);
}

// The same keystroke when every save writes the whole file at once (the immediate setter).
void BM_DraftKeystrokeWrittenAtOnce(benchmark::State &state)
{
    QTemporaryDir dir;
    PreferenceStore prefs(dir.filePath(QStringLiteral("preferences.json")));
    PreferenceStore::setInstance(&prefs);
    fillPreferences(prefs);
    QString text;
    qint64 maxNs = 0;
    for (auto _ : state) {
        text += QLatin1Char('a');
        QElapsedTimer ui;
        ui.start();
        prefs.setString(QStringLiteral("draft_messages"),
                        json::dumpQ(Record{{"chat-1", toStd(text)}}));
        maxNs = std::max(maxNs, ui.nsecsElapsed());
    }
    state.counters["keystroke_max_ms"] = double(maxNs) / 1e6;
    PreferenceStore::setInstance(nullptr);
}

} // namespace

BENCHMARK(BM_DraftKeystroke)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DraftKeystrokeWrittenAtOnce)->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
