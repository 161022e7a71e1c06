// Installing a downloaded package: unpack it into a staging directory and
// start the installer script, which swaps the executables after the client
// has quit.
#pragma once

#include <string>

#include "common/result.hpp"
#include "update/settings.hpp"
#include "update/update_records.hpp"

namespace veltra::update {

// Creates and deletes a ".veltra-update-write-test-*" file in the directory.
Status checkDirectoryWritable(const std::string& directory);

// The message for the user when the installer script left its note (see
// installer_script.hpp) after the last installation; the note is removed.
// Empty when there is none.
std::string takeInstallFailure(const UpdateSettings& settings);

// Stages the package's executable (named like the running one) and starts
// the installer script detached; the caller then quits.
Status prepareAndLaunchUpdate(const UpdateSettings& settings, const downloadedUpdate& update);

}  // namespace veltra::update
