// The job-template catalogue: the built-in templates and the user templates
// of a connected cluster, and saving a new user template there.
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

Result<templates::JobTemplate> App::CreateUserJobTemplate(const templates::CreateUserJobTemplateRequest& request) {
    auto prepared = templates::prepareUserJobTemplate(request);
    if (!prepared) return prepared.error();
    auto conn = connection(request.ClusterID);
    if (!conn) return conn.error();
    return templates::saveUserJobTemplate(**conn, *prepared, settings_.commandTimeout);
}

}  // namespace veltra
