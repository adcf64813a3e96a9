#include "core/shell/ColorScheme.h"

#include <algorithm>

namespace vanti {

namespace {

// A colour of the given hue at a tone (0 black .. 100 white) and saturation.
QColor tone(float hue, float saturation, int toneValue)
{
    const float lightness = std::clamp(float(toneValue) / 100.0f, 0.0f, 1.0f);
    return QColor::fromHslF(hue, std::clamp(saturation, 0.0f, 1.0f), lightness);
}

} // namespace

ColorScheme ColorScheme::darkFromSeed(const QColor &seed)
{
    const QColor hsl = seed.toHsl();
    // Achromatic seeds have no hue; use a neutral one so the scheme stays grey.
    const float hue = hsl.hslHueF() < 0 ? 0.0f : hsl.hslHueF();
    const float seedSat = hsl.hslSaturationF();
    const float accent = std::clamp(seedSat, 0.0f, 0.75f);
    const float muted = accent * 0.35f;
    const float neutral = std::min(accent * 0.12f, 0.08f);
    const float neutralVariant = std::min(accent * 0.2f, 0.14f);

    ColorScheme s;
    s.primary = tone(hue, accent, 80);
    s.onPrimary = tone(hue, accent, 20);
    s.primaryContainer = tone(hue, accent, 30);
    s.onPrimaryContainer = tone(hue, accent, 90);
    s.secondary = tone(hue, muted, 80);
    s.secondaryContainer = tone(hue, muted, 30);
    s.onSecondaryContainer = tone(hue, muted, 90);
    s.surface = tone(hue, neutral, 6);
    s.surfaceContainer = tone(hue, neutral, 12);
    s.surfaceContainerHigh = tone(hue, neutral, 17);
    s.onSurface = tone(hue, neutral, 90);
    s.onSurfaceVariant = tone(hue, neutralVariant, 80);
    s.outline = tone(hue, neutralVariant, 60);
    s.outlineVariant = tone(hue, neutralVariant, 30);
    s.error = QColor(0xF2, 0xB8, 0xB5);
    s.onError = QColor(0x60, 0x14, 0x10);
    s.errorContainer = QColor(0x8C, 0x1D, 0x18);
    return s;
}

} // namespace vanti
