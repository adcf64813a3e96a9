/*
 * Holds two process-wide slots, one for the role editor and one for the moments page, which one
 * side fills and others call without knowing the implementation. An opener returns false while its
 * slot is empty.
 */
#include "ui/common/RolePages.h"

namespace vanti::ui {

namespace {
RolePages::Editor &installedEditor()
{
    // Created on first use, so installing works whatever order static objects are initialised in.
    static RolePages::Editor editor;
    return editor;
}
RolePages::MomentsOpener &installedMomentsOpener()
{
    static RolePages::MomentsOpener opener;
    return opener;
}
} // namespace

void RolePages::setEditor(Editor editor)
{
    // Replaces an earlier editor; an empty function makes hasEditor() false again.
    installedEditor() = std::move(editor);
}

bool RolePages::hasEditor()
{
    return bool(installedEditor());
}

bool RolePages::openEditor(QWidget *parent, const std::optional<Record> &config,
                           EditorCallbacks callbacks)
{
    // Calling an empty std::function would throw; on false, none of the callbacks has run.
    if (!installedEditor())
        return false;
    installedEditor()(parent, config, std::move(callbacks));
    return true;
}

void RolePages::setMomentsOpener(MomentsOpener opener)
{
    installedMomentsOpener() = std::move(opener);
}

bool RolePages::hasMomentsOpener()
{
    return bool(installedMomentsOpener());
}

bool RolePages::openMoments(QWidget *parent, const Record &role, RoleStore onRoleChanged)
{
    if (!installedMomentsOpener())
        return false;
    installedMomentsOpener()(parent, role, std::move(onRoleChanged));
    return true;
}

} // namespace vanti::ui
