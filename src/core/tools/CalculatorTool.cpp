/*
 * Evaluates one arithmetic operation on one or two doubles and reports the result with a readable
 * expression such as "2 + 3". The operation and the operands are read and type-checked first, then
 * a single branch computes the result and builds the expression. Problems in a call are raised as
 * exceptions inside run() and turned into failure replies by its two catch blocks, so callers get
 * a Record either way. Nothing is kept between calls.
 */
#include "core/tools/CalculatorTool.h"

#include "core/platform/Bilingual.h"
#include "core/platform/NumberText.h"
#include "core/platform/Text.h"
#include "core/tools/ToolReply.h"

#include <optional>
#include <cmath>
#include <string>

namespace vanti {

namespace {

// A type of its own lets run() tell a call that is well formed but cannot be computed from other
// errors, and word its reply differently.
class InvalidArgument : public std::runtime_error
{
public:
    explicit InvalidArgument(const QString &reason) : std::runtime_error(toStd(reason)) {}
};

// A key that is absent and one that holds null count as the same thing: missing. Integers are
// accepted and converted to double; a numeric string such as "5" is refused.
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
    return shortestDoubleText(value);
}

Record CalculatorTool::run(const Record &arguments)
{
    try {
        if (!arguments.is_object())
            throw ToolArgumentError(QStringLiteral("arguments must be an object"));
        const QString operation = toolargs::requireString(arguments, "operation");
        const double a = readNumber(arguments, "a");
        std::optional<double> b;
        if (toolargs::given(arguments, "b"))
            b = readNumber(arguments, "b");

        // Whether b is needed depends on the operation, so its absence is reported only from the
        // branch that uses it; sqrt never calls this.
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
            // Floating-point division by zero would not throw but give an infinity or NaN. The
            // comparison also catches -0.0.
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
        // The operands are echoed as received: 2 + 3 gives [2.0, 3.0]. A b sent along with sqrt is
        // listed too, though the result does not depend on it.
        Record operands = Record::array({a});
        if (b)
            operands.push_back(*b);
        reply["operands"] = std::move(operands);
        // This handler has to stand before the one for std::exception, which is a base of
        // InvalidArgument and would otherwise take these errors without the extra prefix.
        return toolreply::success(std::move(reply));
    } catch (const InvalidArgument &e) {
        return toolreply::failure(T::pick("计算失败: ", "Calculation failed: ")
                                  + QStringLiteral("Invalid argument(s): ") + QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        return toolreply::failure(T::pick("计算失败: ", "Calculation failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
