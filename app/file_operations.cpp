// The file browser's operations: each opens its own home-confined SFTP
// client, which closes on every way out.
#include "app/app.hpp"
#include "files/restricted_sftp.hpp"
#include "remote/connection.hpp"

namespace veltra {

// Hands over the client together with the home directory it found; the operations below pass both
// on with the caller's path. Fails with the connection's error or with that of opening SFTP. The
// result owns the client, so the caller must keep it alive while using it.
Result<files::RestrictedSFTP> App::openFileSFTP(const std::string& clusterID) {
    auto conn = connection(clusterID);
    if (!conn) return conn.error();
    return files::openRestrictedSFTP(**conn, settings_.commandTimeout);
}

Result<files::FileListResult> App::ListFiles(const std::string& clusterID, const std::string& path) {
    auto sftp = openFileSFTP(clusterID);
    if (!sftp) return sftp.error();
    return files::listFiles(*sftp->client, sftp->home, path);
}

// Checks the name first, so a bad one is refused without a connection. What goes to the cluster is
// the checked result, not the raw `name`.
Status App::CreateDirectory(const std::string& clusterID, const std::string& parent, const std::string& name) {
    auto checked = files::checkDirectoryName(name);
    if (!checked) return checked.error();
    auto sftp = openFileSFTP(clusterID);
    if (!sftp) return sftp.error();
    return files::createDirectory(*sftp->client, sftp->home, parent, *checked);
}

Status App::DeleteRemoteEntry(const std::string& clusterID, const std::string& path) {
    auto sftp = openFileSFTP(clusterID);
    if (!sftp) return sftp.error();
    return files::deleteRemoteEntry(*sftp->client, sftp->home, path);
}

// Both paths are passed with the same home directory, so source and target are resolved against
// one client and one home.
Result<std::string> App::MoveRemoteEntry(const std::string& clusterID, const std::string& path,
                                         const std::string& targetDirectory) {
    auto sftp = openFileSFTP(clusterID);
    if (!sftp) return sftp.error();
    return files::moveRemoteEntry(*sftp->client, sftp->home, path, targetDirectory);
}

Result<files::RemoteTextFile> App::ReadRemoteTextFile(const std::string& clusterID, const std::string& path) {
    auto sftp = openFileSFTP(clusterID);
    if (!sftp) return sftp.error();
    return files::readRemoteTextFile(*sftp->client, sftp->home, path);
}

// The content and the expected modification time are checked together before SFTP is opened, and
// only the resulting `*save` is passed on. A save refused here leaves the remote file untouched.
Result<files::RemoteTextFileSaved> App::WriteRemoteTextFile(const std::string& clusterID, const std::string& path,
                                                            const std::string& content,
                                                            const std::string& expectedModifiedAt) {
    auto save = files::checkTextFileSave(content, expectedModifiedAt);
    if (!save) return save.error();
    auto sftp = openFileSFTP(clusterID);
    if (!sftp) return sftp.error();
    return files::writeRemoteTextFile(*sftp->client, sftp->home, path, *save);
}

}  // namespace veltra
