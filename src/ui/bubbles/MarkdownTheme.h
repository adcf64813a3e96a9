#pragma once

#include "core/shell/ColorScheme.h"

#include <QString>

class QWidget;

namespace vanti::ui {

// What the look of a message text depends on besides its own inputs: the theme's colours and
// font, the language of its fixed labels, and how tall an open details body may grow. Layouts
// compare it to know when to build their documents again.
struct MarkdownTheme
{
    ColorScheme scheme;
    QString fontFamily;
    qreal bodySize = 14; // the theme's body text size
    bool dark = true;
    bool chinese = false;
    qreal maxDetailsBodyHeight = 300; // half the window's height

    // The app's theme, with the window of `context` (or the primary screen) for the height.
    static MarkdownTheme current(const QWidget *context = nullptr);

    // Same colours, font and language (the details height aside).
    bool sameLook(const MarkdownTheme &other) const;
};

} // namespace vanti::ui
