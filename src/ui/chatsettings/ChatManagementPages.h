#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QVariantMap>

class QWidget;

namespace vanti::ui {

class ChatManagementPage;

// Makes the per-chat settings page reachable: the opener of ChatPages::openManagement (the chat
// screen and the chat list hand over a record and their callbacks), and the route
// "/chat/manage" (argument "chatId"), which opens the chat's latest stored record and stores
// what the page hands back itself.
void installChatManagementPage();

// The route's page: the chat list's handling of what the page hands back (each record stored
// through ChatMetaManager, one store per chat in flight and the latest one winning; a reset
// reloads the chat list).
QWidget *chatManagementRoute(const QVariantMap &arguments);

} // namespace vanti::ui
