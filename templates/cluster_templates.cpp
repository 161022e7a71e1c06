/*
 * Opens a restricted SFTP client for one call, wraps it as the template request interface and
 * passes it with the resolved home directory to the overload that does the work. A failed opening
 * returns its error before any template request is made.
 */
#include "templates/cluster_templates.hpp"

#include "files/restricted_sftp.hpp"
#include "templates/restricted_template_sftp.hpp"
#include "templates/user_templates.hpp"

namespace veltra::templates {

Result<std::vector<JobTemplate>> readUserJobTemplates(remote::RemoteConnection& connection,
                                                      std::chrono::milliseconds limit) {
    auto sftp = files::openRestrictedSFTP(connection, limit);
    if (!sftp) return sftp.error();
    // The wrapper only refers to the client that sftp holds, so sftp must stay alive until the
    // call below returns.
    RestrictedTemplateSFTP requests(*sftp->client);
    return readUserJobTemplates(requests, sftp->home);
}

Result<JobTemplate> saveUserJobTemplate(remote::RemoteConnection& connection, const PreparedUserTemplate& prepared,
                                        std::chrono::milliseconds limit) {
    auto sftp = files::openRestrictedSFTP(connection, limit);
    if (!sftp) return sftp.error();
    RestrictedTemplateSFTP requests(*sftp->client);
    return saveUserJobTemplate(requests, sftp->home, prepared, std::chrono::system_clock::now());
}

}  // namespace veltra::templates
