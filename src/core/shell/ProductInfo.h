#pragma once

namespace vanti::ProductInfo {

// The product's branding texts, shown by the about and privacy pages and closing every shared
// conversation text.
inline constexpr const char *kWebsite = "https://vanti.app";
inline constexpr const char *kTaglineEnglish = "Characters that stay with you";
inline constexpr const char *kTaglineChinese = "一直陪伴你的角色";

} // namespace vanti::ProductInfo
