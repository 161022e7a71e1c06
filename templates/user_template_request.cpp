/*
 * Turns the editor's fields into a checked template document. A request is parsed from JSON,
 * normalized and validated in place, rendered to Markdown, and parsed again by the same parser
 * that template files go through. Validation must come before the final rendering, because it
 * cleans the fields that the renderer writes out as they are. Each refusal is an InvalidArgument
 * error with a message for the user.
 */
#include "templates/user_template_request.hpp"

#include <utility>

#include "common/file_names.hpp"
#include "common/json_args.hpp"
#include "common/utf8.hpp"

namespace veltra::templates {
namespace {

// These limits count code points, except kMaxTags, which counts entries.
constexpr std::size_t kMaxNameLength = 80;
constexpr std::size_t kMaxDescriptionLength = 200;
constexpr std::size_t kMaxCategoryLength = 40;
constexpr std::size_t kMaxTags = 12;
constexpr std::size_t kMaxTagLength = 30;

Error invalid(std::string message) { return Error(std::move(message), ErrorKind::InvalidArgument); }

bool isUnsafeFileName(std::string_view name) {
    // The name must not be empty, as front() needs a first character. The explicit length 5 keeps
    // the characters after the NUL in the set; without it the set would end there and line breaks
    // would pass.
    return name.front() == '.' || name.find_first_of(std::string_view("/\\\0\r\n", 5)) != std::string_view::npos;
}

}  // namespace

Result<CreateUserJobTemplateRequest> parseCreateUserJobTemplateRequest(const nlohmann::json& j) {
    CreateUserJobTemplateRequest r;
    using jsonArgs::member;
    // The list is built before the loop starts, so all the fields are read first and the error
    // returned is the first one in this order.
    for (Status s :
         {member(j, "clusterId", r.ClusterID), member(j, "name", r.Name), member(j, "description", r.Description),
          member(j, "category", r.Category), member(j, "tags", r.Tags), member(j, "instructions", r.Instructions),
          member(j, "environment", r.Environment), member(j, "command", r.Command)}) {
        if (!s) return s.error();
    }
    return r;
}

std::string cleanTemplateMetadata(std::string_view text) { return utf8::collapseSpace(text); }

std::string normalizeTemplateText(std::string_view text) { return utf8::trimSpace(normalizeLineEnds(text)); }

// Rewrites the request while checking it, so after a refusal the fields may be partly normalized.
// On success it returns the file name.
Result<std::string> validateUserTemplateRequest(CreateUserJobTemplateRequest& r) {
    r.Name = utf8::trimSpace(r.Name);
    // Removes one extension: "LAMMPS.md" becomes "LAMMPS", and the ".md" added at the end does not
    // double it.
    if (hasMarkdownExtension(r.Name)) r.Name = utf8::trimSpace(std::string_view(r.Name).substr(0, r.Name.size() - 3));
    if (r.Name.empty()) return invalid("请输入模板名称");
    if (isUnsafeFileName(r.Name)) return invalid("模板名称不能包含路径、换行或以点号开头");
    if (utf8::countCodePoints(r.Name) > kMaxNameLength) return invalid("模板名称不能超过 80 个字符");
    // The name is a file name on the cluster, whose limit is in bytes.
    if (!fileNames::fitsNameLimit(r.Name + ".md")) return invalid("模板名称过长：文件名不能超过 255 个字节");

    r.Description = cleanTemplateMetadata(r.Description);
    r.Category = cleanTemplateMetadata(r.Category);
    if (utf8::countCodePoints(r.Description) > kMaxDescriptionLength) return invalid("模板说明不能超过 200 个字符");
    if (utf8::countCodePoints(r.Category) > kMaxCategoryLength) return invalid("模板分类不能超过 40 个字符");

    // Blank tags still count here, since they are dropped only below: 12 tags and a blank one are
    // refused.
    if (r.Tags.size() > kMaxTags) return invalid("模板标签不能超过 12 个");
    std::vector<std::string> tags;
    for (const std::string& raw : r.Tags) {
        std::string tag = cleanTemplateMetadata(raw);
        if (tag.empty()) continue;
        if (utf8::countCodePoints(tag) > kMaxTagLength) return invalid("单个模板标签不能超过 30 个字符");
        tags.push_back(std::move(tag));
    }
    r.Tags = std::move(tags);

    r.Instructions = normalizeTemplateText(r.Instructions);
    r.Environment = normalizeTemplateText(r.Environment);
    r.Command = normalizeTemplateText(r.Command);
    // Instructions are rendered ahead of both sections, so such a heading in them would be taken
    // for the real section.
    if (containsReservedTemplateHeading(r.Instructions)) {
        return invalid("使用说明中不能包含“## 软件环境”或“## 运行命令”标题");
    }
    if (r.Command.empty()) return invalid("请输入运行命令");
    // A fence inside either text would end its code block early.
    if (containsMarkdownFence(r.Environment) || containsMarkdownFence(r.Command)) {
        return invalid("软件环境和运行命令中不能包含 Markdown 代码块标记");
    }
    // The command section is the first "## 运行命令" line of the document:
    // one inside the environment block would take the command's place.
    if (containsSectionHeading(r.Environment, kCommandSection)) {
        return invalid("软件环境中不能包含“## 运行命令”这一行");
    }
    // Measures the whole document, with its headings and metadata, not just the user's text.
    if (renderUserJobTemplate(r).size() > kMaxUserTemplateBytes) return invalid("模板内容不能超过 1 MiB");
    return r.Name + ".md";
}

// Empty metadata and instructions are left out, but both sections are written even when the
// environment is empty.
std::string renderUserJobTemplate(const CreateUserJobTemplateRequest& r) {
    std::string out = "---\n";
    if (!r.Description.empty()) out += "description: " + r.Description + "\n";
    if (!r.Category.empty()) out += "category: " + r.Category + "\n";
    if (!r.Tags.empty()) {
        out += "tags:\n";
        for (const std::string& tag : r.Tags) out += "  - " + tag + "\n";
    }
    out += "---\n";
    if (!r.Instructions.empty()) out += "\n# 使用说明\n\n" + r.Instructions + "\n";
    out += "\n## 软件环境\n\n```bash\n" + r.Environment + "\n```\n";
    out += "\n## 运行命令\n\n```bash\n" + r.Command + "\n```\n";
    return out;
}

// Takes the request by value because validation changes it.
Result<PreparedUserTemplate> prepareUserJobTemplate(CreateUserJobTemplateRequest request) {
    if (utf8::trimSpace(request.ClusterID).empty()) return invalid("请先选择并连接集群");
    auto fileName = validateUserTemplateRequest(request);
    if (!fileName) return fileName.error();
    PreparedUserTemplate prepared{*fileName, renderUserJobTemplate(request), {}};
    // The parsed form comes from the rendered text, so the caller gets what a later read of the
    // file would show, and a document that does not parse is refused before it is saved.
    prepared.parsed = parseJobTemplate(prepared.fileName, prepared.document);
    if (!prepared.parsed.Valid) return invalid("模板内容格式无效: " + prepared.parsed.Error);
    setTemplateSource(prepared.parsed, kUserSource, prepared.fileName);
    return prepared;
}

}  // namespace veltra::templates
