// The template catalogue: the built-in templates, and with a connected
// cluster the user's own templates kept there.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/client_names.hpp"
#include "common/result.hpp"
#include "templates/job_template.hpp"
#include "templates/job_template_files.hpp"

namespace veltra::templates {

// The ".md" documents (any letter case) directly inside an embedded
// directory, parsed in listing order as built-in templates, then sorted.
std::vector<JobTemplate> listJobTemplates(std::span<const EmbeddedFile> files);

// The templates compiled into the executable.
std::vector<JobTemplate> builtInJobTemplates();

struct JobTemplateCatalog {
    std::vector<JobTemplate> Templates;
    bool UserTemplatesAvailable = false;
    std::string UserDirectory{"$HOME/" + clientNames::userTemplateDirectory()};  // as shown to the user
    std::string Warning;  // why user templates are missing; omitted when empty
};

nlohmann::json toJSON(const JobTemplateCatalog& catalog);

using UserTemplateReader = std::function<Result<std::vector<JobTemplate>>()>;

// The built-in templates and, for a cluster id that is not blank, the user
// templates that `readUserTemplates` gives; an empty reader means the
// cluster is not connected. Problems with user templates become the warning.
JobTemplateCatalog listAvailableJobTemplates(std::string_view clusterID, const UserTemplateReader& readUserTemplates);

}  // namespace veltra::templates
