// The file browser's operations: each opens its own home-confined SFTP
// client, which closes on every way out.
#include "app/app.hpp"
#include "files/restricted_sftp.hpp"
#include "remote/connection.hpp"

namespace veltra {

Result<files::FileListResult> App::ListFiles(const std::string& clusterID, const std::string& path) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
    if (!sftp) return sftp.error();
    return files::listFiles(*sftp->client, sftp->home, path);
}

Status App::CreateDirectory(const std::string& clusterID, const std::string& parent, const std::string& name) {
    auto checked = files::checkDirectoryName(name);
    if (!checked) return checked.error();
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
    if (!sftp) return sftp.error();
    return files::createDirectory(*sftp->client, sftp->home, parent, *checked);
}

Status App::DeleteRemoteEntry(const std::string& clusterID, const std::string& path) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
    if (!sftp) return sftp.error();
    return files::deleteRemoteEntry(*sftp->client, sftp->home, path);
}

Result<std::string> App::MoveRemoteEntry(const std::string& clusterID, const std::string& path,
                                         const std::string& targetDirectory) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    auto sftp = files::openRestrictedSFTP(**conn, settings_.commandTimeout);
    if (!sftp) return sftp.error();
    return files::moveRemoteEntry(*sftp->client, sftp->home, path, targetDirectory);
}

}  // namespace veltra
