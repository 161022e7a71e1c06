// Job templates: Markdown documents that fill the job form's software
// environment and run command. The document format:
//
//   ---                       optional front matter: description, category,
//   description: ...          tags as [a, b] and/or "-" items
//   tags:
//     - CPU
//   ---
//   # 使用说明                 instructions: everything before the first section
//   ## 软件环境                a fenced code block (``` or ~~~), may be empty
//   ## 运行命令                a fenced code block that must not be blank
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra::templates {

inline constexpr std::string_view kEnvironmentSection = "软件环境";
inline constexpr std::string_view kCommandSection = "运行命令";

struct JobTemplate {
    std::string ID;  // "system:" or "user:" and the file name
    std::string Name;
    std::string Description;
    std::string Category;
    std::vector<std::string> Tags;  // sent as null when empty
    std::string Instructions;
    std::string Environment;
    std::string Command;
    std::string Source;  // "system" or "user"
    bool Editable = false;
    bool Valid = false;
    std::string Error;  // why the template is not valid; omitted when empty
};

nlohmann::json toJSON(const JobTemplate& t);

inline constexpr std::string_view kSystemSource = "system";
inline constexpr std::string_view kUserSource = "user";

// Marks a template as read from the file of a source: ID source + ":" + file
// name, and only user templates are editable.
void setTemplateSource(JobTemplate& t, std::string_view source, std::string_view fileName);

// The file name without its last extension (from the last "." of the final
// path element), trimmed.
std::string templateName(std::string_view fileName);

// The file name ends in ".md", in any letter case.
bool hasMarkdownExtension(std::string_view fileName);

// CRLF and then every remaining CR replaced by LF.
std::string normalizeLineEnds(std::string_view text);

// Parses one document; every problem becomes the template's Error with Valid
// false, and the fields parsed before it keep their values. ID is the file
// name; callers set ID, Source and Editable.
JobTemplate parseJobTemplate(std::string_view fileName, std::string_view text);

struct TemplateFrontMatter {
    std::string description;
    std::string category;
    std::vector<std::string> tags;
    std::string body;  // the text after the front matter, or the whole document
};

// `text` has LF line ends. Fails only on an opening "---" without a closing one.
Result<TemplateFrontMatter> parseTemplateFrontMatter(std::string_view text);

// Trimmed; a value of two or more characters enclosed in a pair of the same
// quote (" or ') loses the pair and is trimmed again.
std::string trimMetadataValue(std::string_view text);

// The trimmed code of the first fenced block after the line "## " + title.
Result<std::string> extractTemplateCodeSection(std::string_view body, std::string_view title);

// The body before the first "## 软件环境" or "## 运行命令" line, trimmed.
std::string templateIntroduction(std::string_view body);

// True when a line of the text, trimmed, is "## " followed by the title.
bool containsSectionHeading(std::string_view text, std::string_view title);

// True when a line of the text, trimmed, is "## 软件环境" or "## 运行命令".
bool containsReservedTemplateHeading(std::string_view text);

// True when a line of the text, trimmed, opens or closes a code block.
bool containsMarkdownFence(std::string_view text);

// By lower-cased name; equal names keep their order, built-in ones first. Stable.
void sortJobTemplates(std::vector<JobTemplate>& templates);

}  // namespace veltra::templates
