#pragma once

#include <QColor>

namespace vanti {

// The dark colour scheme the frame derives from the theme seed colour: tonal roles in the manner
// of a seed-based scheme (accent tones from the seed's hue, near-neutral surfaces tinted by it).
struct ColorScheme
{
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor surface;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor error;
    QColor onError;
    QColor errorContainer;

    static ColorScheme darkFromSeed(const QColor &seed);
};

// The contrast ratio of two opaque colours as accessibility guidelines measure it: 1 (none) to
// 21 (black on white). Body text needs at least 4.5.
double contrastRatio(const QColor &a, const QColor &b);

// `colour` drawn at its own opacity over the opaque `under`.
QColor blendOver(const QColor &colour, const QColor &under);

// The text colour for text on `background`, which may be translucent over anything: `preferred`
// when it stays readable (4.5:1) whether black or white shows through, else black or white,
// whichever reads better.
QColor readableTextColor(const QColor &background, const QColor &preferred);

} // namespace vanti
