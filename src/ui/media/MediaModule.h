#pragma once

#include <QtGlobal>

// The entry point of the media library for an app that loads the library at the first media
// use instead of linking it (ui/common/MediaBackend): it installs the hooks over Qt
// Multimedia.
extern "C" Q_DECL_EXPORT void vanti_media_install();

namespace vanti::ui::MediaModule {

// The library's file name, in the app's own folder, and its entry point's name.
inline constexpr const char *fileName = "libvanti_media.so";
inline constexpr const char *entryPoint = "vanti_media_install";

} // namespace vanti::ui::MediaModule
