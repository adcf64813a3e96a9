#include "core/platform/Json.h"

#include "core/platform/Text.h"

namespace vanti::json {

std::optional<Record> tryParse(std::string_view text)
{
    Record value = Record::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Record> tryParse(const QByteArray &utf8)
{
    return tryParse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::optional<Record> tryParse(const QString &text)
{
    return tryParse(text.toUtf8());
}

QString parseErrorText(const std::exception &e)
{
    QString text = QString::fromUtf8(e.what());
    if (text.startsWith(u'[')) {
        const qsizetype end = text.indexOf(QStringLiteral("] "));
        if (end > 0)
            text = text.mid(end + 2);
    }
    return text;
}

std::string dump(const Record &value)
{
    return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

QString dumpQ(const Record &value)
{
    return toQ(dump(value));
}

QByteArray dumpUtf8(const Record &value)
{
    const std::string s = dump(value);
    return QByteArray(s.data(), qsizetype(s.size()));
}

QString dumpPretty(const Record &value, int indent)
{
    return toQ(value.dump(indent, ' ', false, Record::error_handler_t::replace));
}

static const Record *field(const Record &obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

QString getString(const Record &obj, std::string_view key, const QString &fallback)
{
    const Record *v = field(obj, key);
    return v && v->is_string() ? toQ(v->get_ref<const std::string &>()) : fallback;
}

bool getBool(const Record &obj, std::string_view key, bool fallback)
{
    const Record *v = field(obj, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

qint64 getInt(const Record &obj, std::string_view key, qint64 fallback)
{
    const Record *v = field(obj, key);
    if (!v || !v->is_number())
        return fallback;
    if (v->is_number_float())
        return qint64(v->get<double>());
    return v->get<qint64>();
}

double getDouble(const Record &obj, std::string_view key, double fallback)
{
    const Record *v = field(obj, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

QStringList getStringList(const Record &obj, std::string_view key)
{
    QStringList out;
    const Record *v = field(obj, key);
    if (!v || !v->is_array())
        return out;
    for (const auto &item : *v) {
        if (item.is_string())
            out << toQ(item.get_ref<const std::string &>());
    }
    return out;
}

Record valueOrNull(const Record &obj, std::string_view key)
{
    if (!obj.is_object())
        return Record();
    const auto it = obj.find(key);
    return it == obj.end() ? Record() : *it;
}

QString toText(const Record &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return toQ(value.get_ref<const std::string &>());
    return dumpQ(value);
}

Record fromStringList(const QStringList &list)
{
    Record arr = Record::array();
    for (const QString &s : list)
        arr.push_back(toStd(s));
    return arr;
}

} // namespace vanti::json
