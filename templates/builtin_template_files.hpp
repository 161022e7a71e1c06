// The documents of job-templates/, compiled into the executable by
// embed_job_templates.cmake.
#pragma once

#include <span>
#include <string_view>

namespace veltra::templates {

struct EmbeddedFile {
    std::string_view name;  // the file name inside job-templates
    std::string_view bytes;
};

// Every regular file of job-templates, in byte order of their names.
std::span<const EmbeddedFile> builtInTemplateFiles();

}  // namespace veltra::templates
