// The bound operations by name. Each entry binds a method of App: its
// positional arguments are read from the JSON array by their C++ types, and
// its result becomes the JSON answer (null for operations that give nothing).
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/app.hpp"
#include "common/json_args.hpp"

namespace veltra {
namespace {

using JSON = nlohmann::json;
using ArgumentKind = App::ArgumentKind;

// A bound operation: `check` reads its arguments only, `run` reads them and
// runs it; `arguments` are the kinds of its arguments, in order.
struct Operation {
    std::function<Status(const JSON&)> check;
    std::function<Result<JSON>(App&, const JSON&)> run;
    std::vector<ArgumentKind> arguments;
};

template <typename T>
constexpr ArgumentKind kindOf() {
    if constexpr (std::is_same_v<T, std::string>) return ArgumentKind::Text;
    else if constexpr (std::is_same_v<T, long long>) return ArgumentKind::Integer;
    else if constexpr (std::is_same_v<T, bool>) return ArgumentKind::Boolean;
    else return ArgumentKind::Record;
}

template <typename T>
Result<T> argument(const JSON& args, std::size_t index);

template <>
Result<std::string> argument(const JSON& args, std::size_t index) {
    return jsonArgs::text(args, index);
}
template <>
Result<bool> argument(const JSON& args, std::size_t index) {
    return jsonArgs::boolean(args, index);
}
template <>
Result<long long> argument(const JSON& args, std::size_t index) {
    auto v = jsonArgs::integer(args, index);
    if (!v) return v.error();
    return static_cast<long long>(*v);
}

// A record argument read by its parser.
template <typename T, Result<T> (*parse)(const JSON&)>
Result<T> recordArgument(const JSON& args, std::size_t index) {
    auto record = jsonArgs::object(args, index);
    if (!record) return record.error();
    return parse(*record);
}
template <>
Result<FreeClusterConfig> argument(const JSON& args, std::size_t index) {
    return recordArgument<FreeClusterConfig, parseFreeClusterConfig>(args, index);
}
template <>
Result<ConnectRequest> argument(const JSON& args, std::size_t index) {
    return recordArgument<ConnectRequest, parseConnectRequest>(args, index);
}
template <>
Result<jobs::SubmitJobRequest> argument(const JSON& args, std::size_t index) {
    return recordArgument<jobs::SubmitJobRequest, jobs::parseSubmitJobRequest>(args, index);
}

template <>
Result<templates::CreateUserJobTemplateRequest> argument(const JSON& args, std::size_t index) {
    return recordArgument<templates::CreateUserJobTemplateRequest, templates::parseCreateUserJobTemplateRequest>(
        args, index);
}

template <>
Result<accounting::AddCoreHourQuotaRequest> argument(const JSON& args, std::size_t index) {
    return recordArgument<accounting::AddCoreHourQuotaRequest, accounting::parseAddCoreHourQuotaRequest>(args, index);
}

template <typename T>
JSON toAnswer(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return JSON(value);
    } else if constexpr (requires { value.begin(); }) {
        JSON list = JSON::array();
        for (const auto& item : value) list.push_back(toJSON(item));
        return list;
    } else {
        return toJSON(value);
    }
}

template <typename R>
Result<JSON> answer(R&& result) {
    using T = std::decay_t<R>;
    if constexpr (std::is_same_v<T, Status>) {
        if (!result) return result.error();
        return JSON(nullptr);
    } else if constexpr (requires { result.ok(); result.value(); }) {
        if (!result) return result.error();
        return toAnswer(result.value());
    } else {
        return toAnswer(result);
    }
}

// Reads every argument, stopping at the first one that does not fit.
template <typename... A, std::size_t... I>
Result<std::tuple<A...>> readArguments(const JSON& args, std::index_sequence<I...>) {
    std::tuple<Result<A>...> read{argument<A>(args, I)...};
    std::optional<Error> failure;
    [[maybe_unused]] auto note = [&failure](const auto& r) {
        if (!failure && !r) failure = r.error();
    };
    (note(std::get<I>(read)), ...);
    if (failure) return *failure;
    return std::tuple<A...>{std::move(std::get<I>(read)).value()...};
}

// Reads the argument list of an operation taking A...: a JSON array of no
// more than its arguments (the page sends exactly those; more is a caller's
// mistake, not noise).
template <typename... A>
Result<std::tuple<A...>> readAll(const JSON& args) {
    if (!args.is_array()) return Error("调用参数必须是 JSON 数组", ErrorKind::InvalidArgument);
    if (args.size() > sizeof...(A)) {
        return Error("参数过多：该操作只接受 " + std::to_string(sizeof...(A)) + " 个参数", ErrorKind::InvalidArgument);
    }
    return readArguments<A...>(args, std::index_sequence_for<A...>{});
}

template <typename R, typename... P>
Operation method(R (App::*member)(P...)) {
    auto check = [](const JSON& args) -> Status {
        auto read = readAll<std::decay_t<P>...>(args);
        if (!read) return read.error();
        return {};
    };
    auto run = [member](App& app, const JSON& args) -> Result<JSON> {
        auto read = readAll<std::decay_t<P>...>(args);
        if (!read) return read.error();
        if constexpr (std::is_void_v<R>) {
            std::apply([&](auto&&... a) { (app.*member)(a...); }, *read);
            return JSON(nullptr);
        } else {
            return answer(std::apply([&](auto&&... a) { return (app.*member)(a...); }, *read));
        }
    };
    return {check, run, {kindOf<std::decay_t<P>>()...}};
}

// By name, in the order of their names.
using OperationTable = std::map<std::string_view, Operation, std::less<>>;

const OperationTable& operations() {
    static const OperationTable table{
        {"ListClusters", method(&App::ListClusters)},
        {"GetLocalConfigError", method(&App::GetLocalConfigError)},
        {"SaveCluster", method(&App::SaveCluster)},
        {"DeleteCluster", method(&App::DeleteCluster)},
        {"ConnectCluster", method(&App::ConnectCluster)},
        {"DisconnectCluster", method(&App::DisconnectCluster)},
        {"IsConnected", method(&App::IsConnected)},
        {"StartShell", method(&App::StartShell)},
        {"WriteShell", method(&App::WriteShell)},
        {"ResizeShell", method(&App::ResizeShell)},
        {"CloseShell", method(&App::CloseShell)},
        {"ListJobs", method(&App::ListJobs)},
        {"GetJobDetail", method(&App::GetJobDetail)},
        {"CancelJob", method(&App::CancelJob)},
        {"GetClusterResources", method(&App::GetClusterResources)},
        {"ListAccountingJobs", method(&App::ListAccountingJobs)},
        {"GetDashboard", method(&App::GetDashboard)},
        {"GetStorageQuota", method(&App::GetStorageQuota)},
        {"GetCoreHourQuota", method(&App::GetCoreHourQuota)},
        {"AddCoreHourQuota", method(&App::AddCoreHourQuota)},
        {"SubmitJob", method(&App::SubmitJob)},
        {"GetDefaultWorkDirectory", method(&App::GetDefaultWorkDirectory)},
        {"ReadJobOutput", method(&App::ReadJobOutput)},
        {"SetJobNotifications", method(&App::SetJobNotifications)},
        {"ListFiles", method(&App::ListFiles)},
        {"CreateDirectory", method(&App::CreateDirectory)},
        {"DeleteRemoteEntry", method(&App::DeleteRemoteEntry)},
        {"MoveRemoteEntry", method(&App::MoveRemoteEntry)},
        {"ListJobTemplates", method(&App::ListJobTemplates)},
        {"ListAvailableJobTemplates", method(&App::ListAvailableJobTemplates)},
        {"CreateUserJobTemplate", method(&App::CreateUserJobTemplate)},
        {"GetUpdateState", method(&App::GetUpdateState)},
        {"CheckForUpdates", method(&App::CheckForUpdates)},
        {"StartUpdateDownload", method(&App::StartUpdateDownload)},
        {"CancelUpdateDownload", method(&App::CancelUpdateDownload)},
        {"InstallDownloadedUpdate", method(&App::InstallDownloadedUpdate)},
        {"StartDownload", method(&App::StartDownload)},
        {"StartUpload", method(&App::StartUpload)},
        {"CancelTransfer", method(&App::CancelTransfer)},
    };
    return table;
}

Error unknownOperation(std::string_view operation) {
    return Error("未知操作: " + std::string(operation), ErrorKind::NotFound);
}

}  // namespace

bool App::isOperation(std::string_view operation) { return operations().contains(operation); }

std::vector<std::string_view> App::operationNames() {
    std::vector<std::string_view> names;
    for (const auto& [name, bound] : operations()) names.push_back(name);
    return names;
}

std::vector<App::ArgumentKind> App::operationArguments(std::string_view operation) {
    const auto& table = operations();
    const auto it = table.find(operation);
    return it == table.end() ? std::vector<ArgumentKind>{} : it->second.arguments;
}

Status App::checkArguments(std::string_view operation, const nlohmann::json& args) {
    const auto& table = operations();
    const auto it = table.find(operation);
    if (it == table.end()) return unknownOperation(operation);
    return it->second.check(args);
}

Result<nlohmann::json> App::call(std::string_view operation, const nlohmann::json& args) {
    const auto& table = operations();
    const auto it = table.find(operation);
    if (it == table.end()) return unknownOperation(operation);
    return it->second.run(*this, args);
}

}  // namespace veltra
