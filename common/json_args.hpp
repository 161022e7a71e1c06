// Reading the positional arguments of a bound operation from its JSON array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra::jsonArgs {

Result<std::string> text(const nlohmann::json& args, std::size_t index);
Result<std::int64_t> integer(const nlohmann::json& args, std::size_t index);
Result<bool> boolean(const nlohmann::json& args, std::size_t index);
Result<nlohmann::json> object(const nlohmann::json& args, std::size_t index);
// A list of texts, or null (no value).
Result<std::optional<std::vector<std::string>>> textListOrNull(const nlohmann::json& args, std::size_t index);

// Members of a record sent by the page: a missing or null member keeps the
// default; a member of another type is an error naming the key.
Status member(const nlohmann::json& record, const char* key, std::string& out);
Status member(const nlohmann::json& record, const char* key, std::int64_t& out);
Status member(const nlohmann::json& record, const char* key, double& out);
Status member(const nlohmann::json& record, const char* key, bool& out);
Status member(const nlohmann::json& record, const char* key, std::vector<std::string>& out);

// While it lives, notes every member that the parsers on this thread read,
// by key, with the shape its value must have ({"kind": "string"}, ...): the
// keys a record argument accepts, as its parser reads them.
class MemberLog {
public:
    MemberLog();
    ~MemberLog();
    MemberLog(const MemberLog&) = delete;
    MemberLog& operator=(const MemberLog&) = delete;
    const nlohmann::json& members() const { return members_; }
    // Called by `member` for each key it reads: the value's kind, and for a
    // list its elements' kind. Costs a check only while no log lives.
    static void note(const char* key, const char* kind, const char* element = nullptr);

private:
    nlohmann::json members_ = nlohmann::json::object();
    MemberLog* outer_;
};

}  // namespace veltra::jsonArgs
