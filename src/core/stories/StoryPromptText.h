#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vanti {

// The texts a story puts into its generation prompts, and the parser that turns a model's reply
// into talks. Pure functions over the story data (and the role configs); only the parser writes
// to the thinking log.
class StoryPromptText
{
public:
    // The `size` talks before `endIndex` (fewer at the start), one line each ending in a line
    // feed: "[Narration]: text" for an aside, "Name: text" for dialogue ("Unknown role" when no
    // story role matches).
    static QString buildContextText(const Record &storyData, int endIndex, int size);

    // A story role to describe: itself when it has no id, else a copy whose empty desp and
    // personality are filled from the role config of the same id (and then without its older
    // "note" and "description"); a plain copy when no config matches.
    static Record completeRoleInfo(const Record &role, const QList<Record> &roleConfigs);
    // One line of roles_info for a completed role.
    static QString roleLine(const Record &role);

    // story_title, story_description, story_system_prompt, roles_info, roles_list, in this order.
    static Record buildStoryContext(const Record &storyData, const QList<Record> &roleConfigs);

    // The names of the selected roles, in the selection's order ("Unknown role" for an id no
    // story role has).
    static QStringList selectedRoleNames(const Record &storyData, const QStringList &roleIds);
    // "This generation is limited to the following roles: " and the names joined with "、".
    static QString roleRestriction(const QStringList &names);
    // The caption of the remembered selection: "Auto role", up to two names, or two names and the
    // total count.
    static QString selectionCaption(const Record &storyData, const QStringList &roleIds);

    // The talks of a reply, in reply order: "[Narration] text" or "[旁白] text" lines as asides,
    // "Name: text" lines of a story role (exact name) as dialogue; other lines are skipped. Ids
    // are "generated_<ms>_<n>".
    static QList<Record> parseGeneratedTalks(const QString &reply, const Record &roles);
};

} // namespace vanti
