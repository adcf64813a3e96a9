#pragma once

#include "core/platform/Json.h"
#include "core/stories/StoryData.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

// The story settings page's state: the four meta fields and the story prompt, the API config
// and context count for generation, and the cast. Every edit stays here until save(), which
// writes the page's keys onto the story text as it is at that moment, so talks added meanwhile
// are kept.
class StoryInfoState : public QObject
{
    Q_OBJECT
public:
    // `storyMeta` fills the four text fields; `story` is the opener's story config, refilled in
    // place by save().
    StoryInfoState(StoryConfigRef story, const Record &storyMeta, QObject *parent = nullptr);
    ~StoryInfoState() override;

    // The loaders, in order: the story's API choice and context count, the API configs, the
    // role configs, the cast. Failures are logged; what could be loaded is shown.
    QCoro::Task<void> load();
    // Save stays unavailable until the loaders have finished: an earlier save would write a
    // cast and choices the page has not read yet.
    bool isLoaded() const { return m_loaded; }

    QString name;
    QString author;
    QString detail;
    QString link;
    // The story's "system_prompt", known once load() has decoded the story.
    QString prompt;

    const QList<Record> &apiConfigs() const { return m_apiConfigs; }
    std::optional<QString> selectedApiId() const { return m_selectedApiId; }
    void selectApi(const QString &id) { m_selectedApiId = id; }
    int contextSize() const { return m_contextSize; }
    void setContextSize(double value) { m_contextSize = int(value); }

    const QList<Record> &castRoles() const { return m_castRoles; }
    const QList<Record> &allRoleConfigs() const { return m_allRoleConfigs; }
    // Whether a role config is in the cast already (it cannot be added twice).
    bool isInCast(const Record &roleConfig) const;
    // Appends a story role made from the config; the first becomes the main role.
    bool addRole(const Record &roleConfig);
    void updateRoleInfo(int position, const QString &desp, const QString &personality);
    void setMainRole(int position);
    // Removes the role; the first remaining one becomes the only main role.
    void removeRole(int position);

    // Writes the page's keys onto the story text read now, stores it, refills the story config
    // and calls onSave. Answers whether it was saved (a failure shows its toast).
    QCoro::Task<bool> save();
    std::function<void(const Record &saved)> onSave;

Q_SIGNALS:
    void loadedChanged();
    void apiConfigsChanged();
    void castChanged();

private:
    QCoro::Task<void> loadStoryConfig();

    StoryConfigRef m_story;
    bool m_loaded = false;
    QList<Record> m_apiConfigs;
    std::optional<QString> m_selectedApiId;
    int m_contextSize = 50;
    QList<Record> m_castRoles;
    QList<Record> m_allRoleConfigs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vanti
