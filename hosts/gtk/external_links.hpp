// The addresses the desktop window hands to the system's opener: the help
// (the build's help centre, else the help document installed with the
// application) and the https addresses the page asks for. A file address is
// opened only when it names a file of the installed help document, so that
// nothing the page shows can start a local program or open a local file.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace veltra::gtk {

// Not thread-safe to change; const use from any thread.
class ExternalLinks {
public:
    // helpCentreURL: the build's help centre ("" for none); helpDirectory:
    // where the help document is installed (it may be missing).
    ExternalLinks(std::string helpCentreURL, const std::filesystem::path& helpDirectory);

    // The address the help button opens: the help centre, else the installed
    // document's index as a file address; "" when neither exists.
    const std::string& helpURL() const { return helpURL_; }

    // Whether the page may have `url` opened: an https address, or a file
    // address of a file inside the installed help document.
    Status check(const std::string& url) const;

private:
    std::filesystem::path helpDirectory_;  // canonical; empty when not installed
    std::string helpURL_;
};

// The help document of the running executable: the directory the install
// rules put it in, relative to the executable's own directory.
std::filesystem::path installedHelpDirectory();

}  // namespace veltra::gtk
