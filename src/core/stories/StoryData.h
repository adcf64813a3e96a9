#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

// The story list's entry for one story file: {"id", "content", "title", "author",
// "description"}, all text, and "avatars" (story::leadingAvatars) once it has been listed or
// written by the store. The list, the reader and the settings page hold the same map, so a
// save by one of them is seen by the others: the store puts the written text into "content"
// and the avatars it leads with into "avatars".
using StoryConfigRef = std::shared_ptr<Record>;

// Readings of the story data (the JSON object of one story file) that every story page shares:
// what an absent, null or unusable key means, how talks and roles are found, and the few
// records the pages make. Pure functions without I/O.
namespace story {

// The story text decoded; an empty object when it is not a JSON object.
Record decode(const QString &content);

// "meta", "roles" and "talks" as an object, a list and a list, whatever the data holds.
Record meta(const Record &data);
Record roles(const Record &data);
Record talks(const Record &data);
int talkCount(const Record &data);

// The reader's title: meta.name, else meta.title, else "Unnamed Story" / "未命名故事".
QString readerTitle(const Record &data);

// The reading position the reader opens at: 0 when "last_read_index" is absent, not an
// integer, negative or past the number of talks; equal to the number of talks is valid.
int openingReadPosition(const Record &data);

// A talk's identity: its id in text form, else role_id, "_" and a hash of its text. Equal
// texts hash equally within and across runs.
QString talkIdentity(const Record &talk);
// Where the first talk with that identity lies in the list; nullopt when none has it.
std::optional<int> indexOfTalk(const Record &talks, const QString &identity);

bool isAside(const Record &talk);
QString talkText(const Record &talk);

// The first story role whose id (as text) equals the talk's role_id; nullopt when none does.
std::optional<Record> roleOfTalk(const Record &roles, const Record &talk);
// ismain is the value true and nothing else.
bool isMainRole(const Record &role);
// The name a dialogue talk is drawn with: its role's name, else "Unknown role" / "未知角色".
QString unknownRoleName();

// The roles of a role list that have an avatar ("base64" or "avatar" as text not empty): the
// main role first, the others in story order.
QList<Record> avatarRoles(const Record &roles);
// The most avatars a story card shows.
inline constexpr int kListedAvatars = 3;
// The avatar references a story card shows, as a list of texts: of avatarRoles, each one's
// "avatar" ("base64" when "avatar" is absent or null), at most kListedAvatars.
Record leadingAvatars(const Record &roles);

// A story role made from a role config (id, name, base64, ismain, isstar, desp, personality,
// in that order).
Record storyRoleFrom(const Record &roleConfig, bool isMain);

// contextCount as the settings page reads it: absent or null 50.
int settingsContextCount(const Record &data);
// contextCount as the reader reads it: absent 50, null 10.
int readerContextCount(const Record &data);

// The id an imported story takes: meta.id in text form, else the top-level id, else nullopt
// (the caller makes a new one). 123 gives "123".
std::optional<QString> importedId(const Record &data);
// Whether an id names exactly one file inside the stories folder.
bool isUsableId(const QString &id);

// The data of a new story: meta (title, author "Unknown" when blank, description, name,
// detail, id), roles, empty talks, system_prompt (null when blank), created_at,
// last_read_index 0.
Record newStoryData(const QString &id, const QString &title, const QString &author,
                    const QString &description, const QString &prompt, const Record &roles,
                    const QString &createdAt);

} // namespace story
} // namespace vanti
