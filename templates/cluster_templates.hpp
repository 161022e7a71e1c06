// User templates on a connected cluster: each call opens its own SFTP client
// confined to the user's home directory, closed again on every way out.
#pragma once

#include <chrono>
#include <vector>

#include "common/result.hpp"
#include "remote/remote_errors.hpp"
#include "templates/job_template.hpp"
#include "templates/user_template_request.hpp"

namespace veltra::remote {
class RemoteConnection;
}

namespace veltra::templates {

// The user templates in "$HOME/.veltra/job-templates", in listing order.
// `limit` bounds opening the SFTP client.
Result<std::vector<JobTemplate>> readUserJobTemplates(remote::RemoteConnection& connection,
                                                      std::chrono::milliseconds limit = remote::kCommandTimeout);

// Stores a prepared template in "$HOME/.veltra/job-templates", never
// replacing a file; gives the template as it reads back. `limit` bounds
// opening the SFTP client and then each of its requests.
Result<JobTemplate> saveUserJobTemplate(remote::RemoteConnection& connection, const PreparedUserTemplate& prepared,
                                        std::chrono::milliseconds limit = remote::kCommandTimeout);

}  // namespace veltra::templates
