/*
 * Exercises the web host without a server or browser, calling it directly as the page and the
 * application would. The event cases check both the text taken and the readiness of the wake-up
 * descriptor. The dialog cases queue answers first and then open dialogs, except where the waiting
 * itself is tested; there the dialog runs on a second thread.
 */
#include "hosts/web/web_host.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <thread>

namespace veltra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Whether the subscriber's wake-up descriptor is readable now.
bool woken(WebHost& host, WebHost::SubscriberID id) {
    pollfd p{host.wakeFD(id), POLLIN, 0};
    // A zero timeout makes poll() report the present state without waiting.
    return ::poll(&p, 1, 0) == 1;
}

TEST(WebHostEvents, HeldUntilTheFirstSubscriberThenBroadcast) {
    WebHost host({}, [] {});
    host.emit("transfer:progress", json{{"id", "a"}});
    // The line break in the data must come out as the two characters \n, or it would split the
    // data line.
    host.emit("shell:data", json{{"data", "line\nnext"}});

    auto first = host.subscribe().value();
    EXPECT_TRUE(woken(host, first));
    EXPECT_EQ(host.takeEvents(first),
              "event: transfer:progress\ndata: {\"id\":\"a\"}\n\n"
              "event: shell:data\ndata: {\"data\":\"line\\nnext\"}\n\n");
    // Taking the events also reset the eventfd counter.
    EXPECT_FALSE(woken(host, first));

    auto second = host.subscribe().value();
    // The first subscriber emptied the held events, so there was nothing to wake this one for.
    EXPECT_FALSE(woken(host, second));
    EXPECT_EQ(host.takeEvents(second), "");  // held events went to the first only
    host.emit("update:available", json{{"version", "1.0.0"}});
    EXPECT_TRUE(woken(host, first));
    EXPECT_TRUE(woken(host, second));
    EXPECT_EQ(host.takeEvents(first), "event: update:available\ndata: {\"version\":\"1.0.0\"}\n\n");
    EXPECT_EQ(host.takeEvents(second), "event: update:available\ndata: {\"version\":\"1.0.0\"}\n\n");

    // Removing one subscriber must leave the other's ID usable.
    host.unsubscribe(first);
    host.close();
    EXPECT_TRUE(woken(host, second));
    // The end of the stream is nullopt, distinct from the "" of a subscriber with nothing pending.
    EXPECT_EQ(host.takeEvents(second), std::nullopt);
    host.unsubscribe(second);
}

TEST(WebHostEvents, ANameCannotBreakTheStreamFormat) {
    // The lone byte FF is not valid UTF-8 and comes out as EF BF BD, the encoding of U+FFFD.
    EXPECT_EQ(formatServerSentEvent("a\nevent: b", json("\xff")), "event: a event: b\ndata: \"\xef\xbf\xbd\"\n\n");
}

// The options default to unscripted, so both opening a dialog and queuing an answer must fail.
TEST(WebHostDialogs, WithoutScriptedDialogsTheyFailClearly) {
    WebHost host({}, [] {});
    auto r = host.openFile({"选择要上传的文件", true});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("--scripted-dialogs"), std::string::npos);
    EXPECT_FALSE(host.queueDialogAnswers(json::array({"/tmp/x"})).ok());
}

TEST(WebHostDialogs, ScriptedAnswersAreAnnouncedAndUsedInOrder) {
    WebHost host({.scriptedDialogs = true, .dialogAnswerWait = 2s}, [] {});
    auto events = host.subscribe().value();
    // One answer for each of the five dialogs below, in order. The first and fourth name no kind
    // and fit any dialog; the fifth is meant for a save dialog but meets a question.
    ASSERT_TRUE(host.queueDialogAnswers(json::array({"/tmp/in.txt",
                                                     {{"kind", "save"}, {"value", "/tmp/out.txt"}},
                                                     {{"kind", "question"}, {"value", "替换"}},
                                                     {{"error", "disk gone"}},
                                                     {{"kind", "save"}, {"value", "/x"}}}))
                    .ok());
    EXPECT_EQ(host.openFile({"选择要上传的文件", true}).value(), "/tmp/in.txt");
    EXPECT_EQ(host.saveFile({"保存下载文件", "a.log", true, false}).value(), "/tmp/out.txt");
    EXPECT_EQ(host.question({"文件已存在", "“a”已经存在，是否替换？", "替换"}).value(), "替换");
    EXPECT_EQ(host.openFile({}).error().message(), "disk gone");
    auto wrongKind = host.question({"文件已存在", "m", "替换"});
    ASSERT_FALSE(wrongKind.ok());
    EXPECT_NE(wrongKind.error().message().find("save"), std::string::npos);

    std::string text = host.takeEvents(events).value();
    // nlohmann::json sorts object keys, so "kind" is printed first although showDialog() adds it
    // last.
    EXPECT_NE(
        text.find(
            "event: host:dialog\ndata: {\"kind\":\"open\",\"showHiddenFiles\":true,\"title\":\"选择要上传的文件\"}"),
        std::string::npos);
    EXPECT_NE(text.find("\"defaultFileName\":\"a.log\""), std::string::npos);
    EXPECT_NE(text.find("\"buttons\":[\"取消\",\"替换\"]"), std::string::npos);

    EXPECT_FALSE(host.queueDialogAnswers(json::array({42})).ok());
}

TEST(WebHostDialogs, FolderAndSeveralPathAnswers) {
    WebHost host({.scriptedDialogs = true, .dialogAnswerWait = 2s}, [] {});
    auto events = host.subscribe().value();
    // All five pass the check on queuing, which does not relate the value's type to the kind. The
    // last two fail only when the dialog reads them.
    ASSERT_TRUE(host.queueDialogAnswers(json::array({{{"kind", "folder"}, {"value", "/tmp/into"}},
                                                     {{"kind", "openMany"}, {"value", {"/tmp/a b", "/tmp/数据"}}},
                                                     {{"kind", "openMany"}, {"value", ""}},
                                                     {{"kind", "openMany"}, {"value", "/tmp/one"}},
                                                     {{"kind", "folder"}, {"value", {"/tmp/x"}}}}))
                    .ok());
    EXPECT_EQ(host.chooseFolder({"选择下载到的文件夹"}).value(), "/tmp/into");
    EXPECT_EQ(host.openMany({"选择要上传的文件或文件夹", true}).value(),
              (std::vector<std::string>{"/tmp/a b", "/tmp/数据"}));
    EXPECT_TRUE(host.openMany({}).value().empty());  // cancelled
    EXPECT_FALSE(host.openMany({}).ok());            // one path is no list
    EXPECT_FALSE(host.chooseFolder({}).ok());        // nor a list one path
    EXPECT_NE(host.takeEvents(events).value().find(R"({"kind":"folder","title":"选择下载到的文件夹"})"),
              std::string::npos);
    // A list holding a number is refused on queuing, before any dialog could try to convert it to
    // texts.
    EXPECT_FALSE(host.queueDialogAnswers(json::array({{{"kind", "openMany"}, {"value", {1}}}})).ok());
}

TEST(WebHostDialogs, ADialogWaitsForAnAnswerAndClosingCancelsIt) {
    WebHost host({.scriptedDialogs = true, .dialogAnswerWait = 5s}, [] {});
    // saveFile() blocks until it is answered, so it needs a thread of its own.
    auto answered = std::async(std::launch::async, [&] { return host.saveFile({"保存下载文件", "a", true, false}); });
    // Gives the dialog time to start waiting. The result does not depend on it: an answer that
    // comes first stays queued until the dialog looks.
    std::this_thread::sleep_for(50ms);
    // A single text is accepted without an array around it.
    ASSERT_TRUE(host.queueDialogAnswers("/tmp/late").ok());
    EXPECT_EQ(answered.get().value(), "/tmp/late");

    auto pending = std::async(std::launch::async, [&] { return host.openFile({}); });
    std::this_thread::sleep_for(50ms);
    host.close();
    auto r = pending.get();
    // Closing counts as cancelling: the call succeeds with an empty path. Running out of time, as
    // below, is an error instead.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "");

    WebHost impatient({.scriptedDialogs = true, .dialogAnswerWait = 20ms}, [] {});
    EXPECT_FALSE(impatient.openFile({}).ok());
}

}  // namespace
}  // namespace veltra::web
