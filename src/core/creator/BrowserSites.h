#pragma once

#include <QString>
#include <array>

namespace vanti::browser {

// The image browser's built-in sites: one table for the default bookmarks, the presets the
// bookmark manager imports into an empty list, and the ad blocker's built-in rules (taken from
// the first site's host). Changing a site here changes all three.
struct Site
{
    const char *title; // UTF-8
    const char *host;
    const char *path; // "" when the address has none
};

inline constexpr std::array<Site, 10> kDefaultSites{{
    {"Pixiv 插画", "www.pixiv.net", "/illustration"},
    {"X (Twitter)", "x.com", ""},
    {"DeviantArt", "www.deviantart.com", ""},
    {"Pinterest", "www.pinterest.com", ""},
    {"Civitai Images", "civitai.com", "/images"},
    {"Character Hub", "www.characterhub.org", "/search"},
    {"JanitorAI", "janitorai.com", ""},
    {"Pygmalion Chat", "pygmalion.chat", "/explore"},
    {"AI Character", "aicharactercards.com", "/"},
    {"Risuai", "realm.risuai.net", "/"},
}};

// The import presets, by position in kDefaultSites, with the title that replaces the site's
// own (nullptr: the same title).
struct Preset
{
    int site;
    const char *title;
};
inline constexpr std::array<Preset, 8> kImportPresets{{
    {0, nullptr}, {1, nullptr}, {2, nullptr}, {3, nullptr},
    {4, nullptr}, {5, nullptr}, {7, "Pygmalion"}, {8, nullptr},
}};

// The web search used for input that is not an address; the encoded input follows it.
inline constexpr const char *kSearchAddress = "https://www.bing.com/search?q=";

inline QString siteAddress(const Site &site)
{
    return QStringLiteral("https://") + QString::fromUtf8(site.host) + QString::fromUtf8(site.path);
}

} // namespace vanti::browser
