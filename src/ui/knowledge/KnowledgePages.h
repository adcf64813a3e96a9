#pragma once

namespace vanti::ui {

// Installs the knowledge book library: the settings tile's page and the route
// "/creator/knowledge".
void installKnowledgePages();

} // namespace vanti::ui
