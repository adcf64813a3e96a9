#pragma once

#include "ui/prompts/PromptRowDelegate.h"

namespace vanti {
class ManualPromptGroups;
}

namespace vanti::ui {

// The tiles of the per-chat picker: the name, tags with the stored values (role, position,
// depth for the chat history, group), a switch and the fold indicator; unfolded, the content.
class ManualPromptDelegate : public PromptRowDelegate
{
    Q_OBJECT
public:
    ManualPromptDelegate(const ManualPromptGroups &groups, QObject *parent = nullptr);

    PromptRowLook lookFor(const QModelIndex &index) const override;
    QString sizeKey(const QModelIndex &index) const override;

protected:
    void paintControls(QPainter *painter, const PromptRowLook &look,
                       const PromptRowGeometry &geometry, const QModelIndex &index,
                       PromptRowPart hoveredPart) const override;

private:
    const ManualPromptGroups &m_groups;
};

} // namespace vanti::ui
