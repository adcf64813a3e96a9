#pragma once

#include <QString>

namespace vanti::toolsettings {

// Whether the web page tool may fetch loopback, private, link-local and multicast addresses
// (off unless the user turns it on; a model could otherwise reach services on this machine or
// the local network).
inline const QString allowLocalAddressesKey = QStringLiteral("tools_allow_local_addresses");
// The image search service's API root, e.g. "https://api.unsplash.com".
inline const QString unsplashApiBaseKey = QStringLiteral("tools_unsplash_api_base_url");
inline const QString unsplashApiBaseDefault = QStringLiteral("https://api.unsplash.com");
// The image search access key entered in the moments settings.
inline const QString unsplashAccessKeyKey = QStringLiteral("moments_unsplash_access_key");

} // namespace vanti::toolsettings
