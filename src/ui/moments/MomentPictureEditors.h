#pragma once

#include "ui/moments/ImageSelectorDialog.h"

#include <QStringList>
#include <optional>

namespace vanti::ui {

// What the moments page knows of picture search: the image generation switch and the access key.
struct MomentsPictureSearch
{
    bool enableImageGeneration = false;
    QString accessKey;

    // Searching, and the viewer's "Edit image", need both.
    bool ready() const { return enableImageGeneration && !accessKey.isEmpty(); }
};

// The image selector's parameters for the moments page's two picture editors.
namespace MomentPictureEditors {

// A moment's picture: starts with its first picture, square cells.
ImageSelectorOptions momentImage(const QStringList &images, const MomentsPictureSearch &search);
// The role's header picture: starts with its current one (or empty), cells 1.4 wide to 1 high.
ImageSelectorOptions headerImage(const std::optional<QString> &current,
                                 const MomentsPictureSearch &search);

} // namespace MomentPictureEditors

} // namespace vanti::ui
