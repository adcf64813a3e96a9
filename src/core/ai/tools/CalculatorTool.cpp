/*
 * Evaluates one arithmetic call and answers with a record for success or failure. run checks the
 * arguments, computes the result and builds a readable expression whose operands are written by
 * numberText. Problems found on the way are thrown and turned into failure replies at the end of
 * run, so a branch that returns normally has set both result and expression.
 */
#include "core/ai/tools/CalculatorTool.h"

#include "core/ai/tools/ToolReply.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

#include <array>
#include <charconv>
#include <optional>
#include <cmath>
#include <string>

namespace vanti {

namespace {

// A type of its own so that run can put "Invalid argument(s): " before the reason; its handler
// must stay ahead of the one for std::exception, which would otherwise take it.
class InvalidArgument : public std::runtime_error
{
public:
    explicit InvalidArgument(const QString &reason) : std::runtime_error(toStd(reason)) {}
};

// A missing key and an explicit null are reported alike. Numbers in strings, such as "5", are
// refused rather than converted.
double readNumber(const Record &args, const char *name)
{
    auto it = args.find(name);
    if (it == args.end() || it->is_null())
        throw ToolArgumentError(QStringLiteral("missing argument \"%1\"").arg(QLatin1String(name)));
    if (!it->is_number())
        throw ToolArgumentError(QStringLiteral("argument \"%1\" must be a number").arg(QLatin1String(name)));
    return it->get<double>();
}

} // namespace

QString CalculatorTool::numberText(double value)
{
    // NaN and the infinities leave first because their text has no exponent for the parsing below.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Negative zero compares equal as well and is also written as "0.0".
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
    // Splits the scientific form: 1234.5 arrives as "1.2345e+03" and leaves digits "12345" and
    // exponent 3. The sign is set aside and put back at the start of out.
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const double magnitude = std::fabs(value);

    std::string out = negative ? "-" : "";
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        // Three layouts follow from this position. 0.00123 has digits "123" and pointAt -2, giving
        // "0." + "00" + "123"; 1500 has "15" and 4, giving "15" + "00" + ".0"; 1234.5 has "12345"
        // and 4, giving "1234" + "." + "5".
        const int pointAt = exponent + 1; // digits before the point
        if (pointAt <= 0) {
            out += "0." + std::string(size_t(-pointAt), '0') + digits;
        } else if (size_t(pointAt) >= digits.size()) {
            out += digits + std::string(size_t(pointAt) - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, size_t(pointAt)) + "." + digits.substr(size_t(pointAt));
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        // Going through the integer drops the zero padding of the scientific form, so "e-07" ends
        // as "e-7".
        out += std::to_string(std::abs(exponent));
    }
    return QString::fromStdString(out);
}

Record CalculatorTool::run(const Record &arguments)
{
    try {
        if (!arguments.is_object())
            throw ToolArgumentError(QStringLiteral("arguments must be an object"));
        const QString operation = toolargs::requireString(arguments, "operation");
        const double a = readNumber(arguments, "a");
        // Read before the operation is known, so a b of the wrong type fails the call even for
        // sqrt, which does not use it.
        std::optional<double> b;
        if (toolargs::given(arguments, "b"))
            b = readNumber(arguments, "b");

        // Tests whether b was given, not its value, so 0 is a valid second operand.
        auto needB = [&](const char *zh, const char *en) {
            if (!b)
                throw InvalidArgument(T::pick(zh, en));
            return *b;
        };
        const QString aText = numberText(a);
        double result = 0;
        QString expression;
        if (operation == QLatin1String("add")) {
            const double y = needB("加法运算需要两个数字", "Addition requires two numbers");
            result = a + y;
            expression = aText + QStringLiteral(" + ") + numberText(y);
        } else if (operation == QLatin1String("subtract")) {
            const double y = needB("减法运算需要两个数字", "Subtraction requires two numbers");
            result = a - y;
            expression = aText + QStringLiteral(" - ") + numberText(y);
        } else if (operation == QLatin1String("multiply")) {
            const double y = needB("乘法运算需要两个数字", "Multiplication requires two numbers");
            result = a * y;
            expression = aText + QStringLiteral(" × ") + numberText(y);
        } else if (operation == QLatin1String("divide")) {
            const double y = needB("除法运算需要两个数字", "Division requires two numbers");
            // Checked before dividing, since a double division by zero would give an infinity or
            // NaN instead of an error. Negative zero is caught too.
            if (y == 0.0)
                throw InvalidArgument(T::pick("除数不能为零", "Divisor cannot be zero"));
            result = a / y;
            expression = aText + QStringLiteral(" ÷ ") + numberText(y);
        } else if (operation == QLatin1String("power")) {
            const double y = needB("幂运算需要两个数字", "Power requires two numbers");
            result = std::pow(a, y);
            expression = aText + QStringLiteral(" ^ ") + numberText(y);
        } else if (operation == QLatin1String("sqrt")) {
            if (a < 0)
                throw InvalidArgument(T::pick("不能计算负数的平方根",
                                              "Cannot calculate square root of negative number"));
            result = std::sqrt(a);
            expression = QStringLiteral("√") + aText;
        } else {
            throw InvalidArgument(T::pick("不支持的运算: ", "Unsupported operation: ") + operation);
        }

        Record reply = Record::object();
        reply["result"] = result;
        reply["expression"] = toStd(expression);
        reply["operation"] = toStd(operation);
        // Lists what the caller sent: b appears here whenever it was given, even for sqrt.
        Record operands = Record::array({a});
        if (b)
            operands.push_back(*b);
        reply["operands"] = std::move(operands);
        return toolreply::success(std::move(reply));
    } catch (const InvalidArgument &e) {
        return toolreply::failure(T::pick("计算失败: ", "Calculation failed: ")
                                  + QStringLiteral("Invalid argument(s): ") + QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        return toolreply::failure(T::pick("计算失败: ", "Calculation failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
