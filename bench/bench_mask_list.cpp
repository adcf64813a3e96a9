// The mask list page with 200 masks whose avatars are stored pictures (512 × 512 JPEG files in
// the documents folder): from opening the page to its first frame (read the list, build the
// page, lay it out and paint it once, offscreen). The pictures themselves are decoded on
// workers after that frame. The claim: the first frame within 100 ms.
#include "bench/WidgetBenchSupport.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/ShellTheme.h"
#include "ui/prompts/MaskSettingsPage.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

constexpr int kMasks = 200;

// Stores 200 masks, each with a picture file of its own.
void storeMasks(const QString &documents)
{
    QList<vanti::Record> masks;
    for (int i = 0; i < kMasks; ++i) {
        QImage image(512, 512, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 140, 200));
        QPainter p(&image);
        p.setBrush(Qt::white);
        p.drawEllipse(QPoint(256, 220), 90 + i % 40, 90 + i % 40);
        p.end();
        const QString name = QStringLiteral("avatar_%1.jpg").arg(1767225600000LL + i);
        image.save(documents + QLatin1Char('/') + name, "JPG", 90);
        masks << vanti::Record{
            {"id", vanti::toStd(QStringLiteral("mask-%1").arg(i))},
            {"name", vanti::toStd(QStringLiteral("Mask %1").arg(i))},
            {"avatar", vanti::toStd(QStringLiteral("rel://") + name)},
            {"desp", "A persona with a description longer than twenty characters"},
            {"isActive", i == 3 ? "true" : "false"}};
    }
    vanti::StorageService().saveMaskConfigs(masks);
}

void BM_MaskListFirstFrame(benchmark::State &state)
{
    for (auto _ : state) {
        // Every opening starts without decoded pictures, as the first opening after start-up.
        state.PauseTiming();
        vanti::ui::AvatarImages::instance().clear();
        state.ResumeTiming();

        vanti::ui::MaskSettingsPage page;
        vanti::bench::showFirstFrame(page, QSize(720, 900));
        vanti::bench::hideUntimed(state, page);
    }
}
BENCHMARK(BM_MaskListFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char **argv)
{
    return vanti::bench::runWidgetsWithDocuments(argc, argv, storeMasks);
}
