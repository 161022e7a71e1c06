// The job-template catalogue: the built-in templates and the user templates
// of a connected cluster.
#include "app/app.hpp"
#include "common/utf8.hpp"
#include "templates/cluster_templates.hpp"

namespace veltra {

std::vector<templates::JobTemplate> App::ListJobTemplates() { return templates::builtInJobTemplates(); }

templates::JobTemplateCatalog App::ListAvailableJobTemplates(const std::string& clusterID) {
    templates::UserTemplateReader readUserTemplates;
    if (!utf8::trimSpace(clusterID).empty()) {
        if (auto conn = connection(clusterID)) {
            readUserTemplates = [this, conn = std::move(conn).value()] {
                return templates::readUserJobTemplates(*conn, settings_.commandTimeout);
            };
        }
    }
    return templates::listAvailableJobTemplates(clusterID, readUserTemplates);
}

}  // namespace veltra
