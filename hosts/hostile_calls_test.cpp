// Every bound operation, taken from the operation table, called the way no
// page should call it: missing, extra, wrongly typed, huge and deeply nested
// arguments. Each call is answered with an error envelope (or, for an
// operation that answers nothing, with nothing), nothing crashes, and the
// local store stays as it was. The App has no connected cluster, so the
// calls that get past their arguments stop at the connection lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/page_protocol.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra {
namespace {

using nlohmann::json;
using Kind = App::ArgumentKind;

// A value of the kind that reaches the operation's own checks.
json fitting(Kind kind) {
    switch (kind) {
        case Kind::Text: return "x";
        case Kind::Integer: return 80;
        case Kind::Boolean: return true;
        case Kind::Record: return json::object();
        case Kind::TextList: return json::array({"x"});
    }
    return nullptr;
}

// Values that are not of the kind, or not representable as it.
std::vector<json> wrongValues(Kind kind) {
    std::vector<json> values{nullptr, json::array(), json::object(), 1.5, "80", true};
    std::erase_if(values, [kind](const json& v) {
        return (kind == Kind::Record && v.is_object()) || (kind == Kind::Text && v.is_string()) ||
               (kind == Kind::Boolean && v.is_boolean()) ||
               (kind == Kind::TextList && (v.is_null() || v.is_array()));  // null: no list
    });
    if (kind == Kind::TextList) {
        for (const json& list : {json::array({1}), json::array({"x", nullptr}), json::array({json::array({"x"})})}) {
            values.push_back(list);
        }
    }
    if (kind == Kind::Integer) {
        for (const char* number :
             {"1e308", "-1e308", "9223372036854775808", "18446744073709551615", "-9223372036854775809"}) {
            values.push_back(json::parse(number));
        }
    }
    return values;
}

json nested(std::size_t depth) {
    json value = "deep";
    for (std::size_t i = 0; i < depth; ++i) value = json::array({std::move(value)});
    return value;
}

// Well-typed values that no page sends: each must still get an answer that
// changes nothing.
std::vector<json> hostileValues(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return {std::string(6 << 20, 'a'), std::string("a\0b", 3), "../../../etc/passwd", "$(touch /tmp/x);'\"\n",
                    "\xff\xfe invalid UTF-8"};
        case Kind::Integer: return {-1, 0, INT64_MIN, INT64_MAX, 1LL << 40};
        case Kind::Boolean: return {false};
        case Kind::Record:
            return {json{{"no such key", 1}, {"extra", nested(2000)}},
                    json{{"name", std::string(6 << 20, 'n')}, {"id", std::string(1 << 20, 'i')}, {"clusterId", ""}}};
        case Kind::TextList:
            return {json::array({std::string(6 << 20, 'a')}), json(std::vector<std::string>(100000, "a"))};
    }
    return {};
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string shortText(const json& args) {
    std::string text = args.dump(-1, ' ', false, json::error_handler_t::replace);
    return text.size() > 120 ? text.substr(0, 120) + "..." : text;
}

class HostileCalls : public ::testing::Test {
protected:
    testing::TempDir config;
    testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    testing::RecordingHost host;
    App app;
    std::filesystem::path storeFile = config.path() / "Brackwell" / "config.json";

    void SetUp() override {
        app.startup(host);
        ASSERT_TRUE(app.SaveCluster({"", "甲", "h.example", 22, "u", "", {}}).ok());
    }
    void TearDown() override { app.shutdown(); }
};

TEST_F(HostileCalls, EveryOperationRefusesMalformedArgumentsAndChangesNothing) {
    const std::string storeBefore = fileBytes(storeFile);
    ASSERT_FALSE(storeBefore.empty());

    for (std::string_view name : App::operationNames()) {
        const std::vector<Kind> kinds = App::operationArguments(name);
        std::vector<json> fit;
        for (Kind k : kinds) fit.push_back(fitting(k));

        // Malformed: refused as invalid arguments before the operation runs.
        std::vector<json> malformed;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            malformed.push_back(json(std::vector<json>(fit.begin(), fit.begin() + static_cast<std::ptrdiff_t>(i))));
            for (const json& wrong : wrongValues(kinds[i])) {
                json args = fit;
                args[i] = wrong;
                malformed.push_back(args);
            }
        }
        json extra = fit;
        extra.push_back("extra");
        malformed.push_back(extra);
        malformed.push_back(nullptr);
        malformed.push_back(json{{"0", "x"}});
        for (const json& args : malformed) {
            auto answer = app.call(name, args);
            ASSERT_FALSE(answer.ok()) << name << " " << shortText(args);
            EXPECT_TRUE(answer.error().is(ErrorKind::InvalidArgument))
                << name << " " << shortText(args) << ": " << answer.error().message();
        }

        // Well typed but hostile: the operation's own error, no answer at all,
        // or the answer the plain arguments get (the built-in templates).
        if (kinds.empty()) continue;  // those run for real (update checks): refused above
        const auto plain = app.call(name, json(fit));
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            for (const json& value : hostileValues(kinds[i])) {
                json args = fit;
                args[i] = value;
                auto answer = app.call(name, args);
                if (answer.ok()) {
                    EXPECT_TRUE(answer->is_null() || *answer == false || (plain.ok() && *answer == *plain))
                        << name << " " << shortText(args) << " answered " << shortText(*answer);
                }
            }
        }
    }
    EXPECT_EQ(fileBytes(storeFile), storeBefore);
    EXPECT_TRUE(host.dialogsShown().empty());
}

// The same through the page protocol, from argument texts as they arrive:
// texts that are no JSON array, invalid UTF-8, nesting deep enough to
// exhaust a worker's stack and numbers beyond every range are all answered
// once, with an error envelope.
TEST_F(HostileCalls, ArgumentTextsThatAreNoArrayOrTooDeepAreAnsweredOnce) {
    WorkerPool pool(4);
    PageProtocol protocol(app, pool);
    const std::string deepArray = std::string(200'000, '[') + std::string(200'000, ']');
    const std::string unclosed = std::string(200'000, '[');
    const std::string deepObject = [] {
        std::string text;
        for (int i = 0; i < 100'000; ++i) text += "{\"a\":";
        return text + "1" + std::string(100'000, '}');
    }();
    const std::string hugeText = "[\"" + std::string(7 << 20, 'x') + "\", \"/\"]";
    struct Case {
        std::string arguments;
        PageReply::Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"null", PageReply::Outcome::BadArguments},
        {"\"x\"", PageReply::Outcome::BadArguments},
        {"[\"x\"", PageReply::Outcome::BadArguments},
        {"[\"\xff\xfe\"]", PageReply::Outcome::BadArguments},
        {"[\"\\udc00\"]", PageReply::Outcome::BadArguments},
        {"[1e400]", PageReply::Outcome::BadArguments},
        {unclosed, PageReply::Outcome::BadArguments},
        {deepObject, PageReply::Outcome::BadArguments},
        {deepArray, PageReply::Outcome::BadArguments},
        {"[" + deepObject + "]", PageReply::Outcome::BadArguments},
        {"[\"[[[[\\\"\", {\"a\": [[[{\"b\": \"]]]\"}]]]}]", PageReply::Outcome::Answered},
        {"[-9223372036854775809, 1e308]", PageReply::Outcome::Answered},
        {hugeText, PageReply::Outcome::Answered},
        {"[\"x\", \"/\", \"x\", \"x\"]", PageReply::Outcome::Answered},
    };
    for (std::string_view name : {"ListFiles", "SaveCluster", "StartShell", "SubmitJob"}) {
        for (const Case& c : cases) {
            std::promise<PageReply> replied;
            protocol.call(name, c.arguments, [&replied](PageReply r) { replied.set_value(std::move(r)); });
            PageReply reply = replied.get_future().get();
            const std::string label = std::string(name) + " " + c.arguments.substr(0, 40);
            EXPECT_EQ(reply.outcome, c.outcome) << label;
            const json envelope = json::parse(reply.envelope, nullptr, false);
            ASSERT_TRUE(envelope.is_object()) << label;
            EXPECT_EQ(envelope["ok"], false) << label;
            EXPECT_TRUE(envelope["error"].is_string()) << label;
        }
    }
    pool.stop();
}

}  // namespace
}  // namespace veltra
