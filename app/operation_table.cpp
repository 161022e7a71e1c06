// The bound operations by name. Each entry binds a method of App: its
// positional arguments are read from the JSON array by their C++ types, and
// its result becomes the JSON answer (null for operations that give nothing).
// Each entry also names its arguments, so that the page contract can be told.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/app.hpp"
#include "app/contract_shapes.hpp"
#include "common/json_args.hpp"
#include "remote/shell_session.hpp"  // the payload of "shell:data"

namespace veltra {
namespace {

using JSON = nlohmann::json;
using ArgumentKind = App::ArgumentKind;

// A bound operation: `check` reads its arguments only, `run` reads them and
// runs it; `arguments` are the kinds of its arguments, in order; `contract`
// tells its arguments by name and shape and the shape of its result.
struct Operation {
    // Takes no App, so a call's arguments can be judged without running the operation.
    std::function<Status(const JSON&)> check;
    // An argument error and the operation's own error come back through the same Result, so the
    // caller handles both alike.
    std::function<Result<JSON>(App&, const JSON&)> run;
    std::vector<ArgumentKind> arguments;
    // Worked out on request: the record parsers run for their keys when the contract is asked for,
    // not when the table is built.
    std::function<JSON()> contract;
};

// Sorts by exact type, so T must come without const or reference; `method` decays each parameter
// first, which turns const std::string& into std::string. A type that matches no branch counts as
// a Record, so a new scalar type needs a branch here as well as its own specialization of
// `argument`.
template <typename T>
constexpr ArgumentKind kindOf() {
    if constexpr (std::is_same_v<T, std::string>) return ArgumentKind::Text;
    else if constexpr (std::is_same_v<T, long long>) return ArgumentKind::Integer;
    else if constexpr (std::is_same_v<T, bool>) return ArgumentKind::Boolean;
    else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) return ArgumentKind::TextList;
    else return ArgumentKind::Record;
}

// Declared without a body on purpose of the specializations below: binding a method whose
// parameter type has none fails the build instead of reading the argument in some default way. A
// new specialization belongs here, ahead of the code that uses it.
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
// The optional lets an operation tell no list from an empty one. StartDownloadMany and
// StartUploadMany treat the two alike.
template <>
Result<std::optional<std::vector<std::string>>> argument(const JSON& args, std::size_t index) {
    return jsonArgs::textListOrNull(args, index);
}
template <>
Result<long long> argument(const JSON& args, std::size_t index) {
    auto v = jsonArgs::integer(args, index);
    if (!v) return v.error();
    // App's methods take long long, and Result<long long> is a type of its own, so the value is
    // converted explicitly rather than passing on the reader's Result.
    return static_cast<long long>(*v);
}

// A record argument read by its parser.
template <typename T, Result<T> (*parse)(const JSON&)>
Result<T> recordArgument(const JSON& args, std::size_t index) {
    // Two steps can fail here: finding an object at this index, then parsing it. The parser is a
    // template argument, so each specialization below only names its record type and its parser.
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
    return recordArgument<templates::CreateUserJobTemplateRequest, templates::parseCreateUserJobTemplateRequest>(args,
                                                                                                                 index);
}

template <>
Result<accounting::AddCoreHourQuotaRequest> argument(const JSON& args, std::size_t index) {
    return recordArgument<accounting::AddCoreHourQuotaRequest, accounting::parseAddCoreHourQuotaRequest>(args, index);
}

// The shape of an argument: a record by the keys its parser reads.
template <typename T>
JSON argumentShape() {
    switch (kindOf<T>()) {
        case ArgumentKind::Text: return contract::kind("string");
        case ArgumentKind::Integer: return contract::kind("number");
        case ArgumentKind::Boolean: return contract::kind("boolean");
        case ArgumentKind::TextList: return {{"kind", "list"}, {"element", contract::kind("string")}};
        case ArgumentKind::Record: break;
    }
    // The log has to exist before the parser runs, since it gathers the keys read meanwhile. The
    // array holds one empty object for the parser to read, and the parsed result is dropped
    // because only the keys count. This relies on parsers that ask for all their keys before
    // testing a status, as parseFreeClusterConfig does; one that returned at its first failure
    // could leave later keys out of the contract.
    jsonArgs::MemberLog log;
    (void)argument<T>(JSON::array({JSON::object()}), 0);
    return {{"kind", "record"}, {"keys", log.members()}};
}

// The shape of the answer of an operation returning R, as `answer` gives it.
template <typename R>
JSON resultShape() {
    // These branches must stay in step with `answer` and `toAnswer`: void and Status give null
    // there, a Result gives its value, and other types are converted as they are. Changing one
    // side alone would make the contract tell a shape that calls do not return.
    if constexpr (std::is_void_v<R> || std::is_same_v<R, Status>) {
        return contract::kind("null");
    } else if constexpr (requires(R r) { r.value(); }) {
        // value() may give a reference, so the type is decayed before its shape is looked up.
        return contract::shapeOfType<std::decay_t<decltype(std::declval<R>().value())>>();
    } else {
        return contract::shapeOfType<R>();
    }
}

template <typename T>
JSON toAnswer(const T& value) {
    // Strings have to be caught before the test for begin(), because std::string has begin() too
    // and would be taken for a list of characters.
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return JSON(value);
    } else if constexpr (requires { value.begin(); }) {
        // Starting from an explicit array makes an empty list come out as [] rather than null.
        // Each item goes through the toJSON overload of its type, as the JobTemplate items of
        // ListJobTemplates do.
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
    // Status is handled first because success carries no value to convert. A Result passes its
    // error on or has its value converted, as for CreateUserJobTemplate, and a plain return type
    // such as that of ListJobTemplates cannot fail and is converted directly.
    if constexpr (std::is_same_v<T, Status>) {
        if (!result) return result.error();
        return JSON(nullptr);
    } else if constexpr (requires {
                             result.ok();
                             result.value();
                         }) {
        if (!result) return result.error();
        return toAnswer(result.value());
    } else {
        return toAnswer(result);
    }
}

// Reads every argument, stopping at the first one that does not fit.
template <typename... A, std::size_t... I>
Result<std::tuple<A...>> readArguments(const JSON& args, std::index_sequence<I...>) {
    // The braces make the reads happen from left to right. Each result is kept as a Result, since
    // a failed argument has no value to put into the final tuple.
    std::tuple<Result<A>...> read{argument<A>(args, I)...};
    std::optional<Error> failure;
    // Keeps the first failure and ignores later ones: if arguments 1 and 2 both fail, the caller
    // gets the error of argument 1. For an operation without arguments the fold below is empty and
    // the lambda goes unused, hence the attribute.
    [[maybe_unused]] auto note = [&failure](const auto& r) {
        if (!failure && !r) failure = r.error();
    };
    (note(std::get<I>(read)), ...);
    // Must come before the values are moved out: past this line every Result is known to hold one.
    if (failure) return *failure;
    return std::tuple<A...>{std::move(std::get<I>(read)).value()...};
}

// Reads the argument list of an operation taking A...: a JSON array of no
// more than its arguments (the page sends exactly those; more is a caller's
// mistake, not noise).
template <typename... A>
Result<std::tuple<A...>> readAll(const JSON& args) {
    if (!args.is_array()) return Error("调用参数必须是 JSON 数组", ErrorKind::InvalidArgument);
    // DeleteCluster takes one argument, so an array of two is refused here. A shorter array passes
    // this test, and the reader of the missing index decides what its absence means.
    if (args.size() > sizeof...(A)) {
        return Error("参数过多：该操作只接受 " + std::to_string(sizeof...(A)) + " 个参数", ErrorKind::InvalidArgument);
    }
    // Pairs each type with its position: StartShell takes a string and two integers, so it reads
    // text at 0 and integers at 1 and 2.
    return readArguments<A...>(args, std::index_sequence_for<A...>{});
}

// R and P are deduced from the member pointer, so an entry follows its method's signature without
// further edits. The pointer type is non-const, so a const method does not match. Surplus names
// fail to compile, but missing ones are left as empty strings. The names serve the contract only;
// arguments are read by position.
template <typename R, typename... P>
Operation method(R (App::*member)(P...), std::array<std::string_view, sizeof...(P)> names = {}) {
    // Uses the same readAll as `run`, so the two cannot disagree about which arguments fit.
    auto check = [](const JSON& args) -> Status {
        auto read = readAll<std::decay_t<P>...>(args);
        if (!read) return read.error();
        return {};
    };
    // Captures the member pointer alone and is handed the App with each call, which lets one
    // static table serve whichever App is calling.
    auto run = [member](App& app, const JSON& args) -> Result<JSON> {
        auto read = readAll<std::decay_t<P>...>(args);
        if (!read) return read.error();
        if constexpr (std::is_void_v<R>) {
            // The arguments are passed as lvalues from the tuple in `read`, which lives until the
            // method has returned, so reference parameters stay valid for the whole call. A void
            // call yields nothing that could be given to `answer`, hence the separate branch.
            std::apply([&](auto&&... a) { (app.*member)(a...); }, *read);
            return JSON(nullptr);
        } else {
            return answer(std::apply([&](auto&&... a) { return (app.*member)(a...); }, *read));
        }
    };
    // Copies the array of names; the views in it point at string literals, so they outlast the
    // lambda.
    auto contract = [names] {
        const std::array<JSON, sizeof...(P)> shapes{argumentShape<std::decay_t<P>>()...};
        JSON arguments = JSON::array();
        // Names and shapes share an index, so DeleteCluster gives one entry with the name
        // "clusterId" and the shape of a string.
        for (std::size_t i = 0; i < names.size(); ++i) arguments.push_back({{"name", names[i]}, {"shape", shapes[i]}});
        return JSON{{"arguments", arguments}, {"result", resultShape<R>()}};
    };
    // The order follows the fields of Operation.
    return {check, run, {kindOf<std::decay_t<P>>()...}, contract};
}

// By name, in the order of their names.
using OperationTable = std::map<std::string_view, Operation, std::less<>>;

const OperationTable& operations() {
    // Built on the first call, once even if several threads arrive together, and constant from
    // then on, so lookups need no lock. The keys are views of literals. A second entry under an
    // existing name would be dropped silently by the map. The names of an entry must follow the
    // parameter order of its method, since nothing compares them.
    static const OperationTable table{
        {"ListClusters", method(&App::ListClusters)},
        {"GetLocalConfigError", method(&App::GetLocalConfigError)},
        {"SaveCluster", method(&App::SaveCluster, {"config"})},
        {"DeleteCluster", method(&App::DeleteCluster, {"clusterId"})},
        {"ConnectCluster", method(&App::ConnectCluster, {"request"})},
        {"DisconnectCluster", method(&App::DisconnectCluster, {"clusterId"})},
        {"IsConnected", method(&App::IsConnected, {"clusterId"})},
        {"AnswerAuthPrompt", method(&App::AnswerAuthPrompt, {"promptId", "answers"})},
        {"ListSSHConfigHosts", method(&App::ListSSHConfigHosts)},
        {"StartShell", method(&App::StartShell, {"clusterId", "columns", "rows"})},
        {"WriteShell", method(&App::WriteShell, {"sessionId", "data"})},
        {"ResizeShell", method(&App::ResizeShell, {"sessionId", "columns", "rows"})},
        {"CloseShell", method(&App::CloseShell, {"sessionId"})},
        {"ListJobs", method(&App::ListJobs, {"clusterId"})},
        {"GetJobDetail", method(&App::GetJobDetail, {"clusterId", "jobId"})},
        {"CancelJob", method(&App::CancelJob, {"clusterId", "jobId"})},
        {"HoldJob", method(&App::HoldJob, {"clusterId", "jobId"})},
        {"ReleaseJob", method(&App::ReleaseJob, {"clusterId", "jobId"})},
        {"GetClusterResources", method(&App::GetClusterResources, {"clusterId"})},
        {"ListAccountingJobs", method(&App::ListAccountingJobs, {"clusterId", "range"})},
        {"GetDashboard", method(&App::GetDashboard, {"clusterId", "range"})},
        {"GetStorageQuota", method(&App::GetStorageQuota, {"clusterId"})},
        {"GetCoreHourQuota", method(&App::GetCoreHourQuota, {"clusterId", "recompute"})},
        {"AddCoreHourQuota", method(&App::AddCoreHourQuota, {"request"})},
        {"SubmitJob", method(&App::SubmitJob, {"request"})},
        {"PreviewJobScript", method(&App::PreviewJobScript, {"request"})},
        {"GetDefaultWorkDirectory", method(&App::GetDefaultWorkDirectory, {"clusterId"})},
        {"ReadJobOutput", method(&App::ReadJobOutput, {"clusterId", "jobId"})},
        {"SetJobNotifications", method(&App::SetJobNotifications, {"enabled"})},
        {"ListFiles", method(&App::ListFiles, {"clusterId", "path"})},
        {"CreateDirectory", method(&App::CreateDirectory, {"clusterId", "parent", "name"})},
        {"DeleteRemoteEntry", method(&App::DeleteRemoteEntry, {"clusterId", "path"})},
        {"MoveRemoteEntry", method(&App::MoveRemoteEntry, {"clusterId", "path", "targetDirectory"})},
        {"ReadRemoteTextFile", method(&App::ReadRemoteTextFile, {"clusterId", "path"})},
        {"WriteRemoteTextFile",
         method(&App::WriteRemoteTextFile, {"clusterId", "path", "content", "expectedModifiedAt"})},
        {"ListJobTemplates", method(&App::ListJobTemplates)},
        {"ListAvailableJobTemplates", method(&App::ListAvailableJobTemplates, {"clusterId"})},
        {"CreateUserJobTemplate", method(&App::CreateUserJobTemplate, {"request"})},
        {"GetUpdateState", method(&App::GetUpdateState)},
        {"CheckForUpdates", method(&App::CheckForUpdates)},
        {"StartUpdateDownload", method(&App::StartUpdateDownload)},
        {"CancelUpdateDownload", method(&App::CancelUpdateDownload)},
        {"InstallDownloadedUpdate", method(&App::InstallDownloadedUpdate)},
        {"StartDownload", method(&App::StartDownload, {"clusterId", "remotePath"})},
        {"StartUpload", method(&App::StartUpload, {"clusterId", "targetDirectory"})},
        {"StartDownloadMany", method(&App::StartDownloadMany, {"clusterId", "remotePaths"})},
        {"StartUploadMany", method(&App::StartUploadMany, {"clusterId", "remoteDir", "localPaths"})},
        {"AnswerTransferConflict", method(&App::AnswerTransferConflict, {"transferId", "answer"})},
        {"CancelTransfer", method(&App::CancelTransfer, {"transferId"})},
    };
    return table;
}

// The event is passed only so that Payload can be deduced from its type; its value is not used.
template <typename Payload>
JSON payloadShape(Event<Payload>) {
    return contract::shapeOfType<Payload>();
}

Error unknownOperation(std::string_view operation) {
    return Error("未知操作: " + std::string(operation), ErrorKind::NotFound);
}

}  // namespace

bool App::isOperation(std::string_view operation) { return operations().contains(operation); }

// The views point into the literals of the static table, so they stay valid after the vector is
// gone. The map's order makes AddCoreHourQuota come first, wherever its entry is written.
std::vector<std::string_view> App::operationNames() {
    std::vector<std::string_view> names;
    for (const auto& [name, bound] : operations()) names.push_back(name);
    return names;
}

std::vector<App::ArgumentKind> App::operationArguments(std::string_view operation) {
    const auto& table = operations();
    const auto it = table.find(operation);
    // An unknown name gives the same empty list as an operation without arguments, such as
    // ListClusters; isOperation tells the two apart.
    return it == table.end() ? std::vector<ArgumentKind>{} : it->second.arguments;
}

JSON App::contract() {
    JSON operationsByName = JSON::object();
    for (const auto& [name, bound] : operations()) operationsByName[std::string(name)] = bound.contract();
    JSON eventsByName = JSON::object();
    // The events carry different payload types, so they sit in a tuple and are visited by a fold
    // instead of a loop.
    std::apply([&](auto... event) { ((eventsByName[std::string(event.name)] = payloadShape(event)), ...); },
               events::all);
    return {{"operations", operationsByName}, {"events", eventsByName}};
}

// Success means only that the arguments can be read; the operation itself may still fail when it
// is called.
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
    // The arguments are read afresh here, so `call` does not depend on an earlier checkArguments.
    return it->second.run(*this, args);
}

}  // namespace veltra
