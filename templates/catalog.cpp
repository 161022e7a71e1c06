/*
 * Builds the list of job templates offered to the user and turns it into JSON. Embedded Markdown
 * files are parsed and sorted into the built-in list, which is the starting point for every
 * catalogue. User templates are then appended and the whole is sorted again. When they cannot be
 * read, the built-in list is still returned, together with a warning.
 */
#include "templates/catalog.hpp"

#include <utility>

#include "common/utf8.hpp"

namespace veltra::templates {

std::vector<JobTemplate> listJobTemplates(std::span<const EmbeddedFile> files) {
    std::vector<JobTemplate> templates;
    for (const EmbeddedFile& file : files) {
        // Files of sub-directories are not entries of the directory.
        if (file.path.find('/') != std::string_view::npos || !hasMarkdownExtension(file.path)) continue;
        JobTemplate t = parseJobTemplate(file.path, file.bytes);
        // Source and path form the ID, as in "system:VASP.md".
        setTemplateSource(t, kSystemSource, file.path);
        templates.push_back(std::move(t));
    }
    sortJobTemplates(templates);
    return templates;
}

std::vector<JobTemplate> builtInJobTemplates() { return listJobTemplates(jobTemplateFiles()); }

nlohmann::json toJSON(const JobTemplateCatalog& catalog) {
    nlohmann::json templates = nlohmann::json::array();
    for (const JobTemplate& t : catalog.Templates) templates.push_back(toJSON(t));
    nlohmann::json j = {{"templates", std::move(templates)},
                        {"userTemplatesAvailable", catalog.UserTemplatesAvailable},
                        {"userDirectory", catalog.UserDirectory}};
    if (!catalog.Warning.empty()) j["warning"] = catalog.Warning;
    return j;
}

JobTemplateCatalog listAvailableJobTemplates(std::string_view clusterID, const UserTemplateReader& readUserTemplates) {
    JobTemplateCatalog catalog;
    catalog.Templates = builtInJobTemplates();
    // Returns before the reader is looked at, so a missing one causes no warning here.
    if (utf8::trimSpace(clusterID).empty()) return catalog;
    if (!readUserTemplates) {
        catalog.Warning = "当前集群尚未连接，只展示系统模板。";
        return catalog;
    }
    auto user = readUserTemplates();
    if (!user) {
        catalog.Warning = "用户模板暂时无法读取：" + user.error().message();
        return catalog;
    }
    for (JobTemplate& t : *user) catalog.Templates.push_back(std::move(t));
    sortJobTemplates(catalog.Templates);
    // Set after any successful read, even one that gave no templates.
    catalog.UserTemplatesAvailable = true;
    return catalog;
}

}  // namespace veltra::templates
