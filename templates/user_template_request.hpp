// A new user template from the template editor: its checks, the document
// written for it, and the parse that proves the document reads back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "templates/job_template.hpp"

namespace veltra::templates {

// The largest user template that is loaded or written, in bytes.
inline constexpr std::size_t kMaxUserTemplateBytes = 1024 * 1024;

struct CreateUserJobTemplateRequest {
    std::string ClusterID;
    std::string Name;
    std::string Description;
    std::string Category;
    std::vector<std::string> Tags;
    std::string Instructions;
    std::string Environment;
    std::string Command;
};

Result<CreateUserJobTemplateRequest> parseCreateUserJobTemplateRequest(const nlohmann::json& j);

// Every run of white space becomes one space; trimmed.
std::string cleanTemplateMetadata(std::string_view text);

// Line ends made LF; trimmed.
std::string normalizeTemplateText(std::string_view text);

// Normalises the request in place and checks it; gives the file name
// (the name followed by ".md").
Result<std::string> validateUserTemplateRequest(CreateUserJobTemplateRequest& request);

// The Markdown document of a normalised request, with LF line ends.
std::string renderUserJobTemplate(const CreateUserJobTemplateRequest& request);

struct PreparedUserTemplate {
    std::string fileName;
    std::string document;
    JobTemplate parsed;  // the document as it reads back, as a user template
};

// Everything about a new template that needs no cluster: the cluster id is
// present, the request is valid, and its document parses back.
Result<PreparedUserTemplate> prepareUserJobTemplate(CreateUserJobTemplateRequest request);

}  // namespace veltra::templates
