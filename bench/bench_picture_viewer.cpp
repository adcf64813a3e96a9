// One frame of the moments' picture viewer: a 6000 × 4000 picture zoomed to its largest (2.0 ×
// the size that covers the view) in a 1920 × 1080 view, drawn from the picture's cached levels
// (decoded and halved once, as the viewer does on a worker). The claim: a frame within 16 ms.
#include "ui/moments/PictureLevels.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

const vanti::ui::PictureLevels &bigPicture()
{
    static const vanti::ui::PictureLevels levels = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 6000, 4000);
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(0.5, QColor(230, 150, 100));
        g.setColorAt(1, QColor(40, 30, 60));
        p.fillRect(image.rect(), g);
        p.end();
        return vanti::ui::PictureLevels(image);
    }();
    return levels;
}

void frame(benchmark::State &state, double zoomOfCover)
{
    const vanti::ui::PictureLevels &picture = bigPicture();
    const QSize view(1920, 1080);
    QImage target(view, QImage::Format_RGB32);
    const double cover = std::max(double(view.width()) / picture.size().width(),
                                  double(view.height()) / picture.size().height());
    const QSizeF shown = QSizeF(picture.size()) * (cover * zoomOfCover);
    const QRectF placed(QPointF(view.width() - shown.width(), view.height() - shown.height()) / 2.0,
                        shown);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.fillRect(target.rect(), Qt::black);
        picture.paint(painter, placed, QRectF(QPointF(0, 0), QSizeF(view)));
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_ViewerFrameAtMostZoom(benchmark::State &state)
{
    frame(state, 2.0);
}
BENCHMARK(BM_ViewerFrameAtMostZoom)->Unit(benchmark::kMillisecond);

void BM_ViewerFrameFitted(benchmark::State &state)
{
    frame(state, 1080.0 / 4000.0 / (1920.0 / 6000.0));
}
BENCHMARK(BM_ViewerFrameFitted)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    bigPicture();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
