// Writing a card into, and reading it out of, a 20 MB character picture, as the card export and
// the PNG import do. The picture is real (noise, so that it does not compress), encoded once.
// And a JSON card of many members through the import.
#include "core/roles/CardPaste.h"
#include "core/roles/CardReader.h"
#include "core/roles/CharacterCard.h"
#include "core/roles/PngProcessor.h"
#include "core/roles/RoleEditorState.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <string>

using namespace vanti;

namespace {

const QByteArray &picture()
{
    static const QByteArray bytes = [] {
        // 2600 x 2600 RGB of noise: about 20 MB as PNG.
        QImage image(2600, 2600, QImage::Format_RGB888);
        QRandomGenerator random(42);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            random.fillRange(line, image.bytesPerLine() / 4);
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png", 0);
        return buffer.data();
    }();
    return bytes;
}

Record card()
{
    Record role = Record::object();
    role["name"] = "Bench Bea";
    role["desp"] = std::string(4000, 'd');
    role["personality"] = "calm, curious, 安静";
    role["scenario"] = std::string(2000, 's');
    role["first_message"] = "Hello there.";
    return CharacterCard::buildV2(role, {QStringLiteral("Hi"), QStringLiteral("Yo")});
}

void BM_EmbedCardIn20MbPng(benchmark::State &state)
{
    const QByteArray &source = picture();
    const Record c = card();
    for (auto _ : state) {
        QByteArray out = PngProcessor::embedJsonInPng(source, c);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MB"] = double(source.size()) / 1e6;
}
BENCHMARK(BM_EmbedCardIn20MbPng)->Unit(benchmark::kMillisecond);

void BM_ExtractCardFrom20MbPng(benchmark::State &state)
{
    // The card chunk sits after the whole picture, where the export writes it.
    const QByteArray withCard = PngProcessor::embedJsonInPng(picture(), card());
    for (auto _ : state) {
        Record read = CardReader::extractFromPng(withCard);
        benchmark::DoNotOptimize(read);
    }
    state.counters["MB"] = double(withCard.size()) / 1e6;
}
BENCHMARK(BM_ExtractCardFrom20MbPng)->Unit(benchmark::kMillisecond);

// A card of 20,000 members besides its fields (209 KB, the card fuzz harness's crafted seed)
// through the JSON import and a paste into the role editor, as that harness runs it: decoded,
// mapped to role fields, pasted. Claim: well within a second (each member was once looked for
// among all before it).
void BM_ImportJsonCardOf20000Keys(benchmark::State &state)
{
    std::string text = R"({"spec":"chara_card_v2","data":{"name":"Many",)";
    for (int i = 0; i < 20000; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    text += "}}";
    const QString pasted = QString::fromStdString(text);
    for (auto _ : state) {
        const std::optional<Record> card = json::tryParse(text);
        if (!card) {
            state.SkipWithError("not parsed");
            break;
        }
        benchmark::DoNotOptimize(CharacterCard::sameNameKey(*card));
        benchmark::DoNotOptimize(CharacterCard::toRoleFields(*card));
        benchmark::DoNotOptimize(CharacterCard::worldBookData(*card));
        RoleEditorState editor;
        benchmark::DoNotOptimize(CardPaste::apply(editor, pasted));
    }
    state.counters["kb"] = double(text.size()) / 1024;
}
BENCHMARK(BM_ImportJsonCardOf20000Keys)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Everything happens in memory: no files, no folders.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
