// The documents of job-templates/, compiled into the executable.
#pragma once

#include <span>

#include "common/embedded_files.hpp"

namespace veltra {

std::span<const EmbeddedFile> jobTemplateFiles();

}  // namespace veltra
