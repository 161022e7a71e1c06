// The bound operations by name: each entry reads its positional arguments
// from the JSON array, calls the operation and gives its JSON result.
#include <functional>
#include <string_view>
#include <unordered_map>

#include "app/app.hpp"
#include "common/json_args.hpp"

namespace veltra {
namespace {

using Json = nlohmann::json;
using Operation = std::function<Result<Json>(App&, const Json&)>;

// Turns a Status into the JSON result of an operation that returns nothing.
Result<Json> nothing(const Status& status) {
    if (!status) return status.error();
    return Json(nullptr);
}

template <typename T>
Result<Json> jsonOf(Result<T> result) {
    if (!result) return result.error();
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return Json(std::move(result).value());
    } else {
        return toJson(result.value());
    }
}

const std::unordered_map<std::string_view, Operation>& operations() {
    static const std::unordered_map<std::string_view, Operation> table{
        {"ListClusters",
         [](App& app, const Json&) -> Result<Json> {
             Json list = Json::array();
             for (const ClusterSummary& s : app.ListClusters()) list.push_back(toJson(s));
             return list;
         }},
        {"SaveCluster",
         [](App& app, const Json& args) -> Result<Json> {
             auto record = json_args::object(args, 0);
             if (!record) return record.error();
             auto config = parseFreeClusterConfig(*record);
             if (!config) return config.error();
             return jsonOf(app.SaveCluster(*config));
         }},
        {"DeleteCluster",
         [](App& app, const Json& args) -> Result<Json> {
             auto id = json_args::text(args, 0);
             if (!id) return id.error();
             return nothing(app.DeleteCluster(*id));
         }},
    };
    return table;
}

}  // namespace

bool App::isOperation(std::string_view operation) { return operations().contains(operation); }

Result<nlohmann::json> App::call(std::string_view operation, const nlohmann::json& args) {
    const auto& table = operations();
    const auto it = table.find(operation);
    if (it == table.end()) return Error("未知操作: " + std::string(operation), ErrorKind::NotFound);
    return it->second(*this, args);
}

}  // namespace veltra
