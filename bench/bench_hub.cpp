// The discovery catalogue with 5,000 cards: reading a source's reply (on a worker), merging it
// by id into the list of an earlier source (half the ids repeat; on the UI thread), and the
// filter that runs at every keystroke of the search (a gender tab and a growing query).
#include "bench/BenchSupport.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/roles/hub/CharacterCard.h"
#include "core/roles/hub/HubCatalog.h"

#include <benchmark/benchmark.h>

using namespace vanti;
using vanti::hub::CharacterCard;
using vanti::hub::HubCatalog;

namespace {

constexpr int kCards = 5000;

QByteArray hubReply(int firstId)
{
    static const char *const genders[] = {"male", "female", "Female", "other", "robot"};
    static const char *const names[] = {"Alice", "Natalia", "Bob", "Kirill", "Mei", "Aliyah"};
    Record reply = Record::object();
    reply["cards"] = Record::array();
    for (int i = 0; i < kCards; ++i) {
        const std::string id = "card-" + std::to_string(firstId + i);
        Record card = Record::object();
        card["id"] = id;
        card["name"] = std::string(names[i % 6]) + " " + std::to_string(i);
        card["fileName"] = id + ".png";
        card["filePath"] = "cards/" + id + ".png";
        card["coverPath"] = i % 3 == 0 ? "" : "covers/" + id + ".jpg";
        card["fileType"] = "png";
        card["uploadTime"] = "2024-05-01T10:00:00Z";
        card["gender"] = genders[i % 5];
        card["intro"] = std::string(120, 'i');
        card["description"] = std::string(400, 'd');
        card["personality"] = "calm, curious";
        card["stories"] = Record::array({{{"name", "One"}, {"path", "s/" + id + ".json"}}});
        reply["cards"].push_back(card);
    }
    return json::dumpUtf8(reply);
}

QList<CharacterCard> readReply(const QByteArray &body, const QString &base)
{
    const Record reply = json::tryParse(body).value();
    QList<CharacterCard> cards;
    cards.reserve(qsizetype(reply["cards"].size()));
    for (const Record &item : reply["cards"])
        cards.append(CharacterCard::fromJson(item, base));
    return cards;
}

// Reading a source's reply of 5,000 cards (JSON and checks), as the worker does it.
void BM_Read5000Cards(benchmark::State &state)
{
    const QByteArray body = hubReply(0);
    for (auto _ : state) {
        const QList<CharacterCard> cards = readReply(body, QStringLiteral("https://a.example"));
        benchmark::DoNotOptimize(cards.size());
    }
    state.counters["MB"] = double(body.size()) / 1e6;
}
BENCHMARK(BM_Read5000Cards)->Unit(benchmark::kMillisecond);

// The merge on the UI thread: 5,000 cards of a second source into the 5,000 of a first one,
// 2,500 ids repeating.
void BM_Merge5000Cards(benchmark::State &state)
{
    const QList<CharacterCard> earlier = readReply(hubReply(0), QStringLiteral("https://a.example"));
    const QList<CharacterCard> later = readReply(hubReply(kCards / 2), QStringLiteral("https://b.example"));
    QList<CharacterCard> list;
    QHash<QString, qsizetype> positions;
    for (auto _ : state) {
        state.PauseTiming();
        list.clear(); // freeing the last round's cards is not part of the figure
        positions.clear();
        HubCatalog::merge(list, positions, earlier);
        QList<CharacterCard> incoming = later;
        state.ResumeTiming();
        HubCatalog::merge(list, positions, std::move(incoming));
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_Merge5000Cards)->Unit(benchmark::kMillisecond);

// One keystroke: the filter over 7,500 merged cards, under the "Female" tab, for each prefix
// of a query typed letter by letter (the figure is per keystroke).
void BM_FilterPerKeystroke(benchmark::State &state)
{
    QList<CharacterCard> list;
    QHash<QString, qsizetype> positions;
    HubCatalog::merge(list, positions, readReply(hubReply(0), QStringLiteral("https://a.example")));
    HubCatalog::merge(list, positions, readReply(hubReply(kCards / 2), QStringLiteral("https://b.example")));
    const QString typed = QStringLiteral(" natal");
    int step = 0;
    for (auto _ : state) {
        const QString query = typed.left(1 + step % typed.size());
        ++step;
        const QList<qsizetype> shown = HubCatalog::filter(list, HubCatalog::Female, query);
        benchmark::DoNotOptimize(shown.size());
    }
    state.counters["cards"] = double(list.size());
}
BENCHMARK(BM_FilterPerKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vanti::bench::runInTemporaryHome(argc, argv);
}
