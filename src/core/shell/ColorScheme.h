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

} // namespace vanti
