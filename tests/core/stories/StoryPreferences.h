#pragma once

#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <memory>

namespace vanti::test {

// A preference store made from a prepared file (the lists as JSON text, as the store keeps
// them), installed as the process-wide one: nothing is written while a test prepares it.
class StoryPreferences
{
public:
    explicit StoryPreferences(const Record &lists = Record::object())
    {
        Record file = Record::object();
        for (auto it = lists.begin(); it != lists.end(); ++it)
            file[it.key()] = json::dump(it.value());
        const QString path = m_dir.path() + QStringLiteral("/prefs.json");
        writeFile(path, json::dumpUtf8(file));
        m_store = std::make_unique<PreferenceStore>(path);
        PreferenceStore::setInstance(m_store.get());
    }
    ~StoryPreferences() { PreferenceStore::setInstance(nullptr); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PreferenceStore> m_store;
};

inline Record apiConfig(const char *id, const char *name, bool active)
{
    return Record{{"id", id}, {"name", name}, {"isActive", active ? "true" : "false"},
                  {"chatModel", "m"}, {"apiKey", "k"}, {"apiBaseUrl", "http://127.0.0.1:9"}};
}

inline Record roleConfig(const char *id, const char *name)
{
    return Record{{"id", id},
                  {"name", name},
                  {"avatar", std::string("rel://avatars/") + id + ".png"},
                  {"desp", std::string(name) + " is here"},
                  {"personality", "kind"}};
}

} // namespace vanti::test
