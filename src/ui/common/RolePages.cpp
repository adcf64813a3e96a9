#include "ui/common/RolePages.h"

namespace vanti::ui {

namespace {
RolePages::Editor &installedEditor()
{
    static RolePages::Editor editor;
    return editor;
}
} // namespace

void RolePages::setEditor(Editor editor)
{
    installedEditor() = std::move(editor);
}

bool RolePages::hasEditor()
{
    return bool(installedEditor());
}

bool RolePages::openEditor(QWidget *parent, const std::optional<Record> &config,
                           EditorCallbacks callbacks)
{
    if (!installedEditor())
        return false;
    installedEditor()(parent, config, std::move(callbacks));
    return true;
}

} // namespace vanti::ui
