/*
 * Returns the help address that VELTRA_HELP_URL fixes at build time.
 */
#include "hosts/help_centre.hpp"

namespace veltra {

std::string_view helpCentreURL() { return VELTRA_HELP_URL; }

}  // namespace veltra
