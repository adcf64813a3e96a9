#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace vanti {

// The story creation form's logic: the user's roles, the cast chosen from them (in the order
// chosen, the first being the main role), the form's rules and the writing of the new story.
class StoryCreationState : public QObject
{
    Q_OBJECT
public:
    struct Form
    {
        QString title;
        QString author;
        QString description;
        QString prompt;
    };

    explicit StoryCreationState(QObject *parent = nullptr);
    ~StoryCreationState() override;

    // Reads the role configs once; messages a failure ("Initialization failed: ").
    QCoro::Task<void> load();
    bool loaded() const { return m_loaded; }
    bool creating() const { return m_creating; }
    const QList<Record> &roleConfigs() const { return m_roleConfigs; }
    const QList<Record> &selectedRoles() const { return m_selected; }

    bool isSelected(const QString &roleId) const;
    // Ticking appends the role; unticking removes every selected role with its id.
    void setTicked(const Record &roleConfig, bool ticked);
    void removeRole(const QString &roleId);

    // The message under a field, or an empty text when the field is valid.
    static QString titleError(const QString &title);
    static QString descriptionError(const QString &description);
    static QString roleName(const Record &role);

    // Checks the form and writes the new story; answers whether it was written. Invalid
    // fields answer false without a message (the page shows them under the fields).
    QCoro::Task<bool> create(Form form);

Q_SIGNALS:
    void changed();

private:
    bool m_loaded = false;
    bool m_creating = false;
    QList<Record> m_roleConfigs;
    QList<Record> m_selected;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vanti
