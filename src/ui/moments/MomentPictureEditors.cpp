/*
 * Builds the ImageSelectorOptions for two picture editors, one for a moment's attachment and one
 * for the header background. Both functions are stateless: they fill a fresh options object from
 * the caller's picture and search settings, and share the example address and the help text. They
 * differ in their texts, their cell ratio and the condition under which searching is offered.
 */
#include "ui/moments/MomentPictureEditors.h"

#include "core/platform/Bilingual.h"

namespace vanti::ui::MomentPictureEditors {

namespace {

// The address that ends the field hints: any web picture of that form.
const char *const kExampleAddress = "https://example.com/pictures/seaside.jpg";

QString helpLines()
{
    return T::pick("支持常见图片格式：JPG、PNG、GIF、WebP\n建议图片尺寸：方形或相近比例\n确保图片URL可以正常访问",
                   "Support common image formats: JPG, PNG, GIF, WebP\nRecommended image size: "
                   "square or similar ratio\nEnsure image URL can be accessed");
}

} // namespace

ImageSelectorOptions momentImage(const QStringList &images, const MomentsPictureSearch &search)
{
    ImageSelectorOptions options;
    options.title = T::pick("编辑配图", "Edit attachment image");
    options.confirmText = T::pick("确认使用此配图", "Confirm use this attachment image");
    // Without pictures currentUrl keeps its default; first() must not be called on an empty list.
    if (!images.isEmpty())
        options.currentUrl = images.first();
    // Needs the switch and a non-empty key: with the switch on and no key this is false, whereas
    // headerImage() passes the switch alone.
    options.searchAllowed = search.ready();
    options.accessKey = search.accessKey;
    options.aspectRatio = 1.0;
    options.urlInputHint = T::pick("请输入配图URL，如：", "Please enter attachment image URL, e.g. ")
                           + QLatin1String(kExampleAddress);
    options.urlInputLabel = T::pick("直接输入配图URL", "Direct input attachment image URL");
    options.helpText = helpLines();
    return options;
}

ImageSelectorOptions headerImage(const std::optional<QString> &current,
                                 const MomentsPictureSearch &search)
{
    ImageSelectorOptions options;
    options.title = T::pick("编辑背景图", "Edit background image");
    options.confirmText = T::pick("确认使用此背景图", "Confirm use this background image");
    options.currentUrl = current;
    // The selector itself also asks for a key before it offers searching.
    options.searchAllowed = search.enableImageGeneration;
    options.accessKey = search.accessKey;
    // Cells 1.4 times as wide as high: 140 wide gives 100 high.
    options.aspectRatio = 1.4;
    options.urlInputHint = T::pick("请输入背景图URL，如：", "Please enter background image URL, e.g. ")
                           + QLatin1String(kExampleAddress);
    options.urlInputLabel = T::pick("直接输入背景图URL", "Direct input background image URL");
    options.helpText = helpLines();
    return options;
}

} // namespace vanti::ui::MomentPictureEditors
