#pragma once

#include "core/shell/ColorScheme.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace vanti::ui {

// The dark look of the whole application, derived from the theme seed colour. Applying a new
// seed recolours every window at once (palette and the few style rules the palette cannot
// express).
class ShellTheme
{
public:
    static void apply(const QColor &seed);
    static const ColorScheme &scheme();
    static QColor seed();

    // A monochrome icon of the shell's resources ("discovery", "roles", ...) or at a resource
    // path (":/...") drawn in a colour.
    static QPixmap tintedIcon(const QString &name, const QColor &color, int size);
    // One of the app's line icons ("back", "close", "add", "more", "copy", "edit", "delete",
    // "search", "refresh", ...) in a colour (the application's text colour when none is given), with a dimmed
    // form for the disabled state. Every page and dialog takes its icons from here, so that
    // none depends on the platform's icon theme or on a font having a symbol.
    static QIcon icon(const QString &name, const QColor &color = {}, int size = 24);
    // The resource path of the app's own icon (the avatar fallback).
    static QString appIconPath();
    // The white logo at a given size.
    static QPixmap logo(const QSize &size);
    // The white logo drawn as a vector into a box (centred, proportions kept), sharp at any
    // pixel ratio.
    static void paintLogo(QPainter &painter, const QRectF &box);
};

} // namespace vanti::ui
