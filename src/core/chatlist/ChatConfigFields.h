#pragma once

#include <QString>
#include <optional>

namespace vanti {

// The rules of the global chat settings form, apart from its widgets.
namespace ChatConfigFields {

// A count or budget field: a whole number from 1 up to the largest 64-bit integer.
std::optional<qint64> parseCount(const QString &text);
// The error shown under a count field on Save: `hint` when empty, "Please enter a valid
// number" when not a whole number of 1 or more, nothing when valid.
QString countError(const QString &text, const QString &hint);
// A real number as the temperature field shows it: the shortest text that reads back, with at
// least one decimal ("0.0", "0.7", "1.0").
QString temperatureText(double value);
// A slider position written with one decimal ("0.7").
QString sliderTemperatureText(double value);
// The temperature text read as a number, 0 when it is not one.
double temperatureValue(const QString &text);

} // namespace ChatConfigFields

} // namespace vanti
