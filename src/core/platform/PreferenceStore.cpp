#include "core/platform/PreferenceStore.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <QFile>
#include <memory>

namespace vanti {

namespace {
PreferenceStore *g_instance = nullptr;
std::unique_ptr<PreferenceStore> g_owned;
} // namespace

PreferenceStore::PreferenceStore(const QString &filePath, QObject *parent)
    : QObject(parent), m_path(filePath)
{
    load();
}

PreferenceStore &PreferenceStore::instance()
{
    if (!g_instance) {
        g_owned = std::make_unique<PreferenceStore>(AppPaths::configDir() +
                                                    QStringLiteral("/preferences.json"));
        g_instance = g_owned.get();
    }
    return *g_instance;
}

void PreferenceStore::setInstance(PreferenceStore *store)
{
    if (store != g_owned.get())
        g_owned.reset();
    g_instance = store;
}

void PreferenceStore::load()
{
    m_values = Record::object();
    m_recovered = false;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPlatform) << "cannot read preferences" << m_path << file.errorString();
        return;
    }
    const QByteArray data = file.readAll();
    file.close();
    auto parsed = json::tryParse(data);
    if (parsed && parsed->is_object()) {
        m_values = std::move(*parsed);
        return;
    }
    // Keep the damaged file for the user (and for support) before anything can overwrite it.
    const QString aside = m_path + QStringLiteral(".corrupt-") +
                          Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (!QFile::copy(m_path, aside))
        qCWarning(lcPlatform) << "cannot keep a copy of the damaged preferences at" << aside;
    qCWarning(lcPlatform) << "preferences file is damaged; a copy is kept at" << aside
                          << "and defaults are used";
    m_recovered = true;
}

void PreferenceStore::reload()
{
    load();
}

const Record *PreferenceStore::find(const QString &key) const
{
    auto it = m_values.find(toStd(key));
    return it == m_values.end() ? nullptr : &*it;
}

bool PreferenceStore::contains(const QString &key) const
{
    return find(key) != nullptr;
}

QStringList PreferenceStore::keys() const
{
    QStringList out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        out << toQ(it.key());
    return out;
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return toQ(v->get_ref<const std::string &>());
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> PreferenceStore::getInt(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->get<qint64>();
}

std::optional<double> PreferenceStore::getDouble(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto &item : *v) {
        if (!item.is_string())
            return std::nullopt;
        out << toQ(item.get_ref<const std::string &>());
    }
    return out;
}

bool PreferenceStore::store(const QString &key, Record value)
{
    m_values[toStd(key)] = std::move(value);
    const bool ok = persist();
    Q_EMIT changed(key);
    return ok;
}

bool PreferenceStore::setString(const QString &key, const QString &value)
{
    return store(key, toStd(value));
}

bool PreferenceStore::setBool(const QString &key, bool value)
{
    return store(key, value);
}

bool PreferenceStore::setInt(const QString &key, qint64 value)
{
    return store(key, value);
}

bool PreferenceStore::setDouble(const QString &key, double value)
{
    return store(key, value);
}

bool PreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    return store(key, json::fromStringList(value));
}

bool PreferenceStore::remove(const QString &key)
{
    if (m_values.erase(toStd(key)) == 0)
        return true;
    const bool ok = persist();
    Q_EMIT changed(key);
    return ok;
}

bool PreferenceStore::clear()
{
    const QStringList old = keys();
    m_values = Record::object();
    const bool ok = persist();
    for (const QString &key : old)
        Q_EMIT changed(key);
    return ok;
}

bool PreferenceStore::persist()
{
    // Pretty-printed so a user can read and repair it by hand.
    const std::string text = m_values.dump(1, '\t', false, Record::error_handler_t::replace);
    return AtomicFile::write(m_path, QByteArray(text.data(), qsizetype(text.size())),
                             AtomicFile::ownerOnly());
}

} // namespace vanti
