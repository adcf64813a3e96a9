#pragma once

#include "core/platform/Json.h"
#include "core/roles/RoleEditorState.h"

#include <QCoroTask>
#include <functional>
#include <optional>

class QWidget;

namespace vanti::ui {

// The role editor as the pages of other subsystems open it (the role list, the card import,
// the chat settings' add and edit role). The roles subsystem installs it at start-up; until
// then openEditor answers false and opens nothing.
class RolePages
{
public:
    struct EditorCallbacks
    {
        // A finished role config: on each automatic save (the editor stays open) and on Save.
        // The kind tells the owner which stored role it may replace (see RoleSaveKind).
        std::function<void(const Record &config, RoleSaveKind kind)> onSave;
        // Once, when the editor has closed (saved or not).
        std::function<void()> onClosed;
    };
    // Shows the editor for a role config (none: a new role) and returns at once.
    using Editor = std::function<void(QWidget *parent, const std::optional<Record> &config,
                                      EditorCallbacks callbacks)>;

    static void setEditor(Editor editor);
    static bool hasEditor();
    // Opens the installed editor; false when none is installed.
    static bool openEditor(QWidget *parent, const std::optional<Record> &config,
                           EditorCallbacks callbacks);

    // A role's moments page, installed by the moments subsystem. It hands back the role
    // config it changed (its header image); the opener stores it, completing once it is stored
    // and throwing when it could not be.
    using RoleStore = std::function<QCoro::Task<void>(Record)>;
    using MomentsOpener =
        std::function<void(QWidget *parent, const Record &role, RoleStore onRoleChanged)>;
    static void setMomentsOpener(MomentsOpener opener);
    static bool hasMomentsOpener();
    // Opens the installed moments page; false when none is installed.
    static bool openMoments(QWidget *parent, const Record &role, RoleStore onRoleChanged);
};

} // namespace vanti::ui
