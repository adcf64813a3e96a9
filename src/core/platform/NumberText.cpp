/*
 * Turns numbers into text. Doubles are split into bare digits and a decimal exponent taken from
 * the shortest scientific form, then put together again in plain or exponent notation, so the
 * layout never alters the digits.
 */
#include "core/platform/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace vanti {

QString megabytesText(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'g', 3);
}

QString shortestDoubleText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Zero is below 1e-6 and would otherwise come out as "0e+0".
    if (value == 0.0)
        return QStringLiteral("0.0");

    // Shortest round-trip digits and the decimal exponent, from the scientific form.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific);
    if (ec != std::errc())
        return QString::number(value, 'g', 17);
    const std::string sci(buffer.data(), end);
    const bool negative = sci.front() == '-';
    const auto ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    // stoi takes the sign and leading zeros: "+21" gives 21, "-07" gives -7.
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const double magnitude = std::fabs(value);

    std::string out = negative ? "-" : "";
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        // 1234.5 is "1.2345e+03": digits "12345", pointAt 4.
        const int pointAt = exponent + 1; // digits before the point
        if (pointAt <= 0) {
            // 0.001 has digits "1" and pointAt -2, so two zeros go between.
            out += "0." + std::string(size_t(-pointAt), '0') + digits;
        } else if (size_t(pointAt) >= digits.size()) {
            // 1500 has digits "15" and pointAt 4: two zeros fill up to the point.
            out += digits + std::string(size_t(pointAt) - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, size_t(pointAt)) + "." + digits.substr(size_t(pointAt));
        }
    } else {
        out += digits.substr(0, 1);
        // A single digit gets no point: "1e-7", but "1.5e-7".
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    }
    return QString::fromStdString(out);
}

} // namespace vanti
