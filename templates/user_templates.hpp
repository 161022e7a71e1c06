// User templates on the cluster: Markdown files in the home's
// ".veltra/job-templates", read for the catalogue and written by the
// template editor. Every request goes through a TemplateSFTP confined to the
// home; `home` is that home's real path.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "templates/job_template.hpp"
#include "templates/template_sftp.hpp"
#include "templates/user_template_request.hpp"

namespace veltra::templates {

// At most this many user templates are listed.
inline constexpr std::size_t kMaxUserTemplates = 500;

// The user templates in listing order (callers sort); none when the
// directory does not exist. A file that is too large or cannot be read or
// parsed is listed as an invalid template.
Result<std::vector<JobTemplate>> readUserJobTemplates(TemplateSFTPReader& sftp, std::string_view home);

// The text of a file of at most kMaxUserTemplateBytes.
Result<std::string> readRemoteTemplateFile(TemplateSFTPReader& sftp, std::string_view path);

// Creates home/.veltra and its job-templates as needed, both mode 0700;
// gives the template directory.
Result<std::string> ensureUserJobTemplateDirectory(TemplateSFTP& sftp, std::string_view home);

// An existing or new ordinary directory (not a link) with mode 0700.
Status ensureRemoteTemplateDirectory(TemplateSFTP& sftp, std::string_view path);

// Stores a prepared template under its file name, never replacing a file:
// the document goes to a temporary file named after `now`, gets mode 0600 and
// is renamed into place; a failed save leaves no temporary file behind.
// Gives the template as it reads back.
Result<JobTemplate> saveUserJobTemplate(TemplateSFTP& sftp, std::string_view home, const PreparedUserTemplate& prepared,
                                        std::chrono::system_clock::time_point now);

}  // namespace veltra::templates
