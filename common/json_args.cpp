/*
 * Reads typed values out of JSON and turns a wrong shape into an InvalidArgument error worded for
 * the user. Positional readers go through `at`, which checks the array and the index before they
 * check the type. The `member` overloads fill a field of a record instead and leave it untouched
 * when the key is absent, null or of the wrong type. They also report each key to the innermost
 * MemberLog living on the thread, if there is one.
 */
#include "common/json_args.hpp"

namespace veltra::jsonArgs {
namespace {

// The index counts from 0 but the message counts from 1: index 0 is reported as argument 1.
Error invalidArgument(std::size_t index, const char* expected) {
    return Error("第 " + std::to_string(index + 1) + " 个参数无效：应为" + expected, ErrorKind::InvalidArgument);
}

// Gives a pointer into `args`, so the result is usable only while `args` lives unchanged.
Result<const nlohmann::json*> at(const nlohmann::json& args, std::size_t index) {
    if (!args.is_array()) return Error("调用参数必须是 JSON 数组", ErrorKind::InvalidArgument);
    if (index >= args.size()) {
        return Error("缺少第 " + std::to_string(index + 1) + " 个参数", ErrorKind::InvalidArgument);
    }
    return &args[index];
}

Error invalidMember(const char* key, const char* expected) {
    return Error(std::string("字段 ") + key + " 无效：应为" + expected, ErrorKind::InvalidArgument);
}

// One per thread, so a log sees nothing of parsing on other threads and needs no lock.
thread_local MemberLog* currentLog = nullptr;

}  // namespace

// Logs nest like a stack: each remembers the one it displaces and its destructor puts that one
// back. They must therefore end in reverse order, on the thread that made them.
MemberLog::MemberLog() : outer_(currentLog) { currentLog = this; }
MemberLog::~MemberLog() { currentLog = outer_; }

void MemberLog::note(const char* key, const char* kind, const char* element) {
    if (currentLog == nullptr) return;  // parsing as usual: nothing is built
    nlohmann::json shape = {{"kind", kind}};
    if (element != nullptr) shape["element"] = {{"kind", element}};
    // Only the innermost log takes the note; a key noted twice keeps the later shape.
    currentLog->members_[key] = std::move(shape);
}

Result<std::string> text(const nlohmann::json& args, std::size_t index) {
    auto v = at(args, index);
    if (!v) return v.error();
    if (!(*v)->is_string()) return invalidArgument(index, "文本");
    return (*v)->get<std::string>();
}

Result<std::optional<std::vector<std::string>>> textListOrNull(const nlohmann::json& args, std::size_t index) {
    auto v = at(args, index);
    if (!v) return v.error();
    // Null gives an empty optional, while an empty array gives an optional holding an empty list.
    if ((*v)->is_null()) return std::optional<std::vector<std::string>>();
    std::vector<std::string> texts;
    if ((*v)->is_array()) {
        for (const nlohmann::json& item : **v) {
            // Stopping early leaves `texts` shorter than the array, which the size comparison
            // below turns into the error.
            if (!item.is_string()) break;
            texts.push_back(item.get<std::string>());
        }
    }
    if (!(*v)->is_array() || texts.size() != (*v)->size()) return invalidArgument(index, "文本列表或 null");
    return std::optional<std::vector<std::string>>(std::move(texts));
}

Result<std::int64_t> integer(const nlohmann::json& args, std::size_t index) {
    auto v = at(args, index);
    if (!v) return v.error();
    if (!(*v)->is_number_integer()) return invalidArgument(index, "整数");
    // The library holds non-negative parsed integers as unsigned 64-bit values; one above
    // INT64_MAX would turn negative in the conversion below.
    if ((*v)->is_number_unsigned() && (*v)->get<std::uint64_t>() > INT64_MAX) return invalidArgument(index, "整数");
    return (*v)->get<std::int64_t>();
}

Result<bool> boolean(const nlohmann::json& args, std::size_t index) {
    auto v = at(args, index);
    if (!v) return v.error();
    if (!(*v)->is_boolean()) return invalidArgument(index, "布尔值");
    return (*v)->get<bool>();
}

Result<nlohmann::json> object(const nlohmann::json& args, std::size_t index) {
    auto v = at(args, index);
    if (!v) return v.error();
    if (!(*v)->is_object()) return invalidArgument(index, "对象");
    return **v;
}

Status member(const nlohmann::json& record, const char* key, std::string& out) {
    // Noted before the lookup, so the log learns the key even when the record lacks it; parsing an
    // empty record is enough to collect the keys read this way.
    MemberLog::note(key, "string");
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (!it->is_string()) return invalidMember(key, "文本");
    out = it->get<std::string>();
    return {};
}

Status member(const nlohmann::json& record, const char* key, std::int64_t& out) {
    MemberLog::note(key, "number");
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
        return invalidMember(key, "整数");
    }
    out = it->get<std::int64_t>();
    return {};
}

Status member(const nlohmann::json& record, const char* key, double& out) {
    MemberLog::note(key, "number");
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    // Unlike the integer overload this takes any JSON number, so 3 is read as 3.0.
    if (!it->is_number()) return invalidMember(key, "数字");
    out = it->get<double>();
    return {};
}

Status member(const nlohmann::json& record, const char* key, bool& out) {
    MemberLog::note(key, "boolean");
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (!it->is_boolean()) return invalidMember(key, "布尔值");
    out = it->get<bool>();
    return {};
}

Status member(const nlohmann::json& record, const char* key, std::vector<std::string>& out) {
    MemberLog::note(key, "list", "string");
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (!it->is_array()) return invalidMember(key, "文本列表");
    // Collected aside so that a bad item halfway leaves `out` with its default, not with part of
    // the list.
    std::vector<std::string> items;
    for (const auto& item : *it) {
        if (!item.is_string()) return invalidMember(key, "文本列表");
        items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return {};
}

}  // namespace veltra::jsonArgs
