#pragma once

#include "core/platform/AppPaths.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/stories/StoryData.h"

#include <QDir>
#include <QString>
#include <memory>

namespace vanti::test {

inline QString storiesDir()
{
    return AppPaths::documentsDir() + QStringLiteral("/stories");
}

inline QString storyPath(const QString &id)
{
    return storiesDir() + QLatin1Char('/') + id + QStringLiteral(".json");
}

// The names of the story files, sorted.
inline QStringList storyFiles()
{
    return QDir(storiesDir()).entryList(QDir::Files, QDir::Name);
}

inline void clearStories()
{
    QDir(storiesDir()).removeRecursively();
}

// A story config as the list holds it, with the data as its content.
inline StoryConfigRef storyConfig(const QString &id, const Record &data)
{
    auto config = std::make_shared<Record>(Record::object());
    (*config)["id"] = toStd(id);
    (*config)["content"] = json::dump(data);
    (*config)["title"] = toStd(story::readerTitle(data));
    (*config)["author"] = "";
    (*config)["description"] = "";
    return config;
}

// A story of n talks by three roles (Anna, the main role "r1"; Ben "r2"; an aside every
// fifth talk), every talk with an id, read up to `read` (all when negative).
inline Record storyWithTalks(int n, int read = -1)
{
    Record roles = Record::array();
    roles.push_back(Record{{"id", "r1"}, {"name", "Anna"}, {"base64", ""}, {"ismain", true},
                           {"isstar", nullptr}, {"desp", "the lead"}, {"personality", "calm"}});
    roles.push_back(Record{{"id", "r2"}, {"name", "Ben"}, {"base64", ""}, {"ismain", false},
                           {"isstar", nullptr}, {"desp", ""}, {"personality", ""}});
    Record talks = Record::array();
    for (int i = 0; i < n; ++i) {
        const bool aside = i % 5 == 4;
        talks.push_back(Record{{"id", "t" + std::to_string(i + 1)},
                               {"type", aside ? "aside" : "dialogue"},
                               {"role_id", aside ? "narrator" : (i % 2 == 0 ? "r1" : "r2")},
                               {"text", "Line " + std::to_string(i + 1)}});
    }
    Record data = Record::object();
    data["meta"] = Record{{"name", "The Story"}, {"author", "Ann"}, {"detail", "About it"}};
    data["roles"] = std::move(roles);
    data["talks"] = std::move(talks);
    data["system_prompt"] = "Be vivid";
    data["last_read_index"] = read < 0 ? n : read;
    return data;
}

} // namespace vanti::test
