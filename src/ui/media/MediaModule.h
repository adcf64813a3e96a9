#pragma once

#include <QtGlobal>

// The entry point of the media library for an app that loads the library at the first media
// use instead of linking it (ui/common/MediaBackend): it installs the hooks over Qt
// Multimedia.
extern "C" Q_DECL_EXPORT void vanti_media_install();
// Run on a worker before the entry point (MediaBackend::prepare()): reads in the media back end
// that Qt Multimedia loads at its first use, with the libraries it needs.
extern "C" Q_DECL_EXPORT void vanti_media_preload();

namespace vanti::ui::MediaModule {

// The library's file name, one of the app's private libraries (core/platform/AppLayout),
// and the names of its entry points.
inline constexpr const char *fileName = "libvanti_media.so";
inline constexpr const char *entryPoint = "vanti_media_install";
inline constexpr const char *preloadPoint = "vanti_media_preload";

} // namespace vanti::ui::MediaModule
