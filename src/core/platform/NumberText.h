#pragma once

#include <QString>

namespace vanti {

// The shortest decimal text that reads back to the same double, as stored settings and tool
// replies write numbers: plain notation from 1e-6 up to below 1e21, exponent notation outside
// ("1e+21", "1e-7"); ".0" is appended to a form with neither point nor exponent ("1.0"), so
// the text always reads as a fraction. NaN and the infinities give "NaN", "Infinity",
// "-Infinity".
QString shortestDoubleText(double value);

// A size in MB (of 1024 x 1024 bytes) with at most three significant digits: "16", "0.5".
QString megabytesText(qint64 bytes);

} // namespace vanti
