/*
 * Derives the dark scheme from one seed colour and picks text colours that can be read on a given
 * background. darkFromSeed takes hue and saturation from the seed and leaves lightness to fixed
 * tones, so the seed's own lightness has no effect. The readability side stacks up from luminance
 * through contrastRatio and blendOver to worstContrast, on which readableTextColor decides.
 */
#include "core/shell/ColorScheme.h"

#include <algorithm>
#include <cmath>

namespace vanti {

namespace {

// A colour of the given hue at a tone (0 black .. 100 white) and saturation.
QColor tone(float hue, float saturation, int toneValue)
{
    const float lightness = std::clamp(float(toneValue) / 100.0f, 0.0f, 1.0f);
    return QColor::fromHslF(hue, std::clamp(saturation, 0.0f, 1.0f), lightness);
}

// The relative luminance of an opaque colour (sRGB, 0 black .. 1 white).
double luminance(const QColor &colour)
{
    // Undoes the sRGB transfer curve, since luminance weights apply to linear light: a channel of
    // 0.5 becomes about 0.214.
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

// The lowest contrast of `text` on `background` whatever shows through a translucent background.
double worstContrast(const QColor &background, const QColor &text)
{
    // Only the two extremes, black and white, are tried as backdrop. The text is blended too, as
    // it may itself be translucent. An opaque background gives the same ratio twice.
    return std::min(contrastRatio(blendOver(text, blendOver(background, Qt::black)),
                                  blendOver(background, Qt::black)),
                    contrastRatio(blendOver(text, blendOver(background, Qt::white)),
                                  blendOver(background, Qt::white)));
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter; the 0.05
    // keeps a black colour from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor blendOver(const QColor &colour, const QColor &under)
{
    const QColor top = colour.toRgb();
    const QColor bottom = under.toRgb();
    // Only the alpha of the upper colour counts, and the result is opaque: white at 0.5 over black
    // gives 0.5 in each channel.
    const double alpha = top.alphaF();
    const auto mix = [alpha](double a, double b) { return alpha * a + (1.0 - alpha) * b; };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())),
                            float(mix(top.greenF(), bottom.greenF())),
                            float(mix(top.blueF(), bottom.blueF())));
}

QColor readableTextColor(const QColor &background, const QColor &preferred)
{
    constexpr double kReadable = 4.5;
    if (preferred.isValid() && worstContrast(background, preferred) >= kReadable)
        return preferred;
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    // A tie goes to white.
    return worstContrast(background, white) >= worstContrast(background, black) ? white : black;
}

ColorScheme ColorScheme::darkFromSeed(const QColor &seed)
{
    const QColor hsl = seed.toHsl();
    // Achromatic seeds have no hue; use a neutral one so the scheme stays grey.
    const float hue = hsl.hslHueF() < 0 ? 0.0f : hsl.hslHueF();
    const float seedSat = hsl.hslSaturationF();
    // A fully saturated seed (1.0) gives accent 0.75, muted 0.2625, neutral 0.08 (capped from
    // 0.09) and neutralVariant 0.14 (capped from 0.15). A grey seed gives 0 for all four.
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
    s.onSecondary = tone(hue, muted, 20);
    s.secondaryContainer = tone(hue, muted, 30);
    s.onSecondaryContainer = tone(hue, muted, 90);
    s.surface = tone(hue, neutral, 6);
    s.surfaceContainer = tone(hue, neutral, 12);
    s.surfaceContainerHigh = tone(hue, neutral, 17);
    s.onSurface = tone(hue, neutral, 90);
    s.onSurfaceVariant = tone(hue, neutralVariant, 80);
    s.outline = tone(hue, neutralVariant, 60);
    s.outlineVariant = tone(hue, neutralVariant, 30);
    // The error colours are fixed and do not follow the seed.
    s.error = QColor(0xF2, 0xB8, 0xB5);
    s.onError = QColor(0x60, 0x14, 0x10);
    s.errorContainer = QColor(0x8C, 0x1D, 0x18);
    return s;
}

} // namespace vanti
