// Where the sidebar's help button leads.
#pragma once

#include <string_view>

namespace veltra {

// The help-centre address the build names (the VELTRA_HELP_URL setting), or
// "" when it names none: the hosts then open the help document that comes
// with the application.
std::string_view helpCentreURL();

}  // namespace veltra
