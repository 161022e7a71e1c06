/*
 * Turns a Markdown document into a job template and offers the text checks and sorting that go
 * with it. Parsing first normalizes line ends, then splits off the front matter, takes the
 * introduction from the remaining body, and extracts the environment and command blocks in that
 * order. The first problem stops it and becomes the template's error, while fields filled earlier
 * stay. The line helpers work on views into the caller's text, so that text must outlive them.
 * Source and editability are set in a separate step after parsing.
 */
#include "templates/job_template.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"
#include "files/file_operations.hpp"

namespace veltra::templates {
namespace {

// The title must match exactly after one space: blanks around the line are ignored, but "##
// title" with two spaces and "### title" do not match.
bool isSectionHeading(std::string_view line, std::string_view title) {
    const std::string t = utf8::trimSpace(line);
    return t.starts_with("## ") && std::string_view(t).substr(3) == title;
}

bool isReservedHeading(std::string_view line) {
    return isSectionHeading(line, kEnvironmentSection) || isSectionHeading(line, kCommandSection);
}

// The three characters that open a code block, or "" for any other line.
std::string_view fenceOf(std::string_view line) {
    // An info string or extra fence characters make no difference: "```bash" and "````" both give
    // "```". The results are views of literals, so they stay valid after the local t is gone.
    const std::string t = utf8::trimSpace(line);
    if (t.starts_with("```")) return "```";
    if (t.starts_with("~~~")) return "~~~";
    return "";
}

bool isTopHeading(std::string_view line) {
    const std::string t = utf8::trimSpace(line);
    // "### " is not matched, because its third character is "#" and not a space. Deeper headings
    // may therefore stand between a section heading and its code block.
    return t.starts_with("# ") || t.starts_with("## ");
}

// The text from the start of `line`, a view into `text`, to the end.
std::string_view fromLine(std::string_view text, std::string_view line) {
    // The offset comes from pointer subtraction, so line must point into the same buffer as text;
    // a copied line would give a meaningless position.
    return text.substr(static_cast<std::size_t>(line.data() - text.data()));
}

// Joins the half-open range [begin, end) without a final line end; begin == end gives "", which is
// how an empty code block comes out.
std::string joinLines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

void addTag(std::vector<std::string>& tags, std::string_view raw) {
    std::string tag = trimMetadataValue(raw);
    // Drops blank items, such as the one after the last comma in "[a, ]" or a bare "-" line.
    if (!tag.empty()) tags.push_back(std::move(tag));
}

}  // namespace

nlohmann::json toJSON(const JobTemplate& t) {
    // Both branches for the tags are spelled as json because the conditional needs one common
    // type; an empty vector alone would become [] and not null.
    nlohmann::json j = {{"id", t.ID},
                        {"name", t.Name},
                        {"description", t.Description},
                        {"category", t.Category},
                        {"tags", t.Tags.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.Tags)},
                        {"instructions", t.Instructions},
                        {"environment", t.Environment},
                        {"command", t.Command},
                        {"source", t.Source},
                        {"editable", t.Editable},
                        {"valid", t.Valid}};
    if (!t.Error.empty()) j["error"] = t.Error;
    return j;
}

void setTemplateSource(JobTemplate& t, std::string_view source, std::string_view fileName) {
    // Built from fileName and not from the old ID, so calling this again replaces the prefix
    // instead of stacking another one.
    t.ID = std::string(source) + ":" + std::string(fileName);
    t.Source = std::string(source);
    t.Editable = source == kUserSource;
}

std::string templateName(std::string_view fileName) {
    const std::size_t slash = fileName.rfind('/');
    const std::size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a directory: "a.b/c" stays whole, "x.v2.md" gives
    // "x.v2", and ".md" gives an empty name, which parseJobTemplate rejects.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        fileName = fileName.substr(0, dot);
    }
    return utf8::trimSpace(fileName);
}

bool hasMarkdownExtension(std::string_view fileName) {
    // The length check comes first because size() - 3 would wrap around for shorter names.
    return fileName.size() >= 3 && asciiUpper(fileName.substr(fileName.size() - 3)) == ".MD";
}

std::string normalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR directly before LF is dropped and the LF is copied on the next pass; any other CR
        // becomes LF. "a\r\nb\rc" gives "a\nb\nc".
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

std::string trimMetadataValue(std::string_view text) {
    std::string value = utf8::trimSpace(text);
    // The size test keeps a lone quote from counting as both ends of a pair. Just one pair is
    // removed, so "'x'" inside double quotes keeps its single quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = utf8::trimSpace(std::string_view(value).substr(1, value.size() - 2));
    }
    return value;
}

Result<TemplateFrontMatter> parseTemplateFrontMatter(std::string_view text) {
    const std::vector<std::string_view> lines = splitAt(text, '\n');
    TemplateFrontMatter fm;
    // Front matter counts only when it opens on the very first line. Reading front() relies on
    // splitAt giving at least one piece, even for empty text.
    if (utf8::trimSpace(lines.front()) != "---") {
        fm.body = std::string(text);
        return fm;
    }
    bool inTags = false;  // "-" lines are tags while the last key line was "tags:"
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string line = utf8::trimSpace(lines[i]);
        // Tested before the tag items, since "---" also starts with "-" and would otherwise be
        // taken as a tag inside a list.
        if (line == "---") {
            // The body runs unchanged from the next line to the end of the text; it stays empty
            // when the closing mark is the last line.
            if (i + 1 < lines.size()) fm.body = std::string(fromLine(text, lines[i + 1]));
            return fm;
        }
        // Blank lines and comments leave inTags as it is, so they may stand between the items of a
        // list.
        if (line.empty() || line.front() == '#') continue;
        if (inTags && line.front() == '-') {
            addTag(fm.tags, std::string_view(line).substr(1));
            continue;
        }
        // The first colon splits the line, so "description: a: b" has the value "a: b". A "-" item
        // of a tag list never gets here, so it may contain colons.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            inTags = false;
            continue;
        }
        const std::string key = asciiUpper(utf8::trimSpace(std::string_view(line).substr(0, colon)));
        const std::string_view value = std::string_view(line).substr(colon + 1);
        // Any other key ends the list. A repeated description or category overwrites the earlier
        // value, while tags from several keys accumulate.
        inTags = key == "TAGS";
        if (key == "DESCRIPTION") {
            fm.description = trimMetadataValue(value);
        } else if (key == "CATEGORY") {
            fm.category = trimMetadataValue(value);
        } else if (inTags) {
            const std::string list = utf8::trimSpace(value);
            // A value without brackets adds no tag itself, but "-" lines after it still do.
            if (list.starts_with("[") && list.size() >= 2 && list.back() == ']') {
                for (std::string_view item : splitAt(std::string_view(list).substr(1, list.size() - 2), ',')) {
                    addTag(fm.tags, item);
                }
            }
        }
    }
    return Error("模板元数据缺少结束标记 ---", ErrorKind::InvalidArgument);
}

Result<std::string> extractTemplateCodeSection(std::string_view body, std::string_view title) {
    const std::vector<std::string_view> lines = splitAt(body, '\n');
    const std::string quoted = "“" + std::string(title) + "”";
    std::size_t i = 0;
    while (i < lines.size() && !isSectionHeading(lines[i], title)) ++i;
    if (i == lines.size()) return Error("缺少“## " + std::string(title) + "”章节", ErrorKind::InvalidArgument);

    // Stops at the first fence or at a level-one or level-two heading, so a block belonging to a
    // later section is not taken for this one.
    std::size_t open = i + 1;
    while (open < lines.size() && fenceOf(lines[open]).empty() && !isTopHeading(lines[open])) ++open;
    if (open == lines.size() || fenceOf(lines[open]).empty()) {
        return Error(quoted + "章节缺少代码块", ErrorKind::InvalidArgument);
    }
    const std::string_view fence = fenceOf(lines[open]);
    // Headings do not end an open block; only the same kind of fence does. A "```" line within a
    // "~~~" block is thus code.
    for (std::size_t close = open + 1; close < lines.size(); ++close) {
        if (fenceOf(lines[close]) == fence) return utf8::trimSpace(joinLines(lines, open + 1, close));
    }
    return Error(quoted + "代码块缺少结束标记", ErrorKind::InvalidArgument);
}

std::string templateIntroduction(std::string_view body) {
    for (std::string_view line : splitAt(body, '\n')) {
        // The subtraction gives the heading's offset: in a 40-byte body with the heading at byte
        // 10, fromLine returns 30 bytes and the first 10 are kept. Other level-two headings remain
        // part of the introduction.
        if (isReservedHeading(line)) return utf8::trimSpace(body.substr(0, body.size() - fromLine(body, line).size()));
    }
    return utf8::trimSpace(body);
}

bool containsSectionHeading(std::string_view text, std::string_view title) {
    const auto lines = splitAt(text, '\n');
    return std::any_of(lines.begin(), lines.end(),
                       [title](std::string_view line) { return isSectionHeading(line, title); });
}

// Lines inside code blocks count too, as they do when extractTemplateCodeSection looks for a
// section heading.
bool containsReservedTemplateHeading(std::string_view text) {
    const auto lines = splitAt(text, '\n');
    return std::any_of(lines.begin(), lines.end(), isReservedHeading);
}

bool containsMarkdownFence(std::string_view text) {
    const auto lines = splitAt(text, '\n');
    return std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return !fenceOf(line).empty(); });
}

JobTemplate parseJobTemplate(std::string_view fileName, std::string_view text) {
    JobTemplate t;
    t.ID = std::string(fileName);
    t.Name = templateName(fileName);
    if (t.Name.empty()) {
        t.Error = "模板文件名不能为空";
        return t;
    }
    // Needed before any splitting, which breaks at LF only: a document with bare CR line ends
    // would otherwise be a single line.
    const std::string document = normalizeLineEnds(text);
    auto fm = parseTemplateFrontMatter(document);
    if (!fm) {
        t.Error = fm.error().message();
        return t;
    }
    t.Description = std::move(fm->description);
    t.Category = std::move(fm->category);
    t.Tags = std::move(fm->tags);
    t.Instructions = templateIntroduction(fm->body);

    auto environment = extractTemplateCodeSection(fm->body, kEnvironmentSection);
    if (!environment) {
        t.Error = environment.error().message();
        return t;
    }
    t.Environment = std::move(environment).value();
    auto command = extractTemplateCodeSection(fm->body, kCommandSection);
    if (!command) {
        t.Error = command.error().message();
        return t;
    }
    t.Command = std::move(command).value();
    // Only the command has this check; an empty environment block is accepted.
    if (t.Command.empty()) {
        t.Error = "“运行命令”代码块不能为空";
        return t;
    }
    t.Valid = true;
    return t;
}

void sortJobTemplates(std::vector<JobTemplate>& templates) {
    std::vector<std::pair<std::string, JobTemplate>> keyed;
    keyed.reserve(templates.size());
    for (JobTemplate& t : templates) {
        // The key is computed once per template, before the move empties it, rather than in every
        // comparison.
        std::string key = files::lowerCaseName(t.Name);
        keyed.emplace_back(std::move(key), std::move(t));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.Source < b.second.Source;  // "system" before "user"
    });
    // The elements left here have been moved from, so they are discarded before the sorted ones
    // move back in.
    templates.clear();
    for (auto& [key, t] : keyed) templates.push_back(std::move(t));
}

}  // namespace veltra::templates
