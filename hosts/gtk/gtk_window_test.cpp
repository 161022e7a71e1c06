// The desktop window with a small test page, under Xvfb: the page's calls,
// events and navigation, and dialogs opened from worker threads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "hosts/gtk/gtk_host.hpp"
#include "hosts/gtk/main_thread.hpp"
#include "hosts/gtk/page_view.hpp"
#include "hosts/page_protocol.hpp"
#include "hosts/worker_pool.hpp"

namespace veltra::gtk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the main loop until `done` holds; false on time-out.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // running the loop at all.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Does not block when nothing is pending; otherwise a quiet loop would never get back to
        // the deadline. The sleep below keeps the wait from spinning.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A virtual screen of 1920x1080 for the test process, unless it has a display.
class VirtualScreen {
public:
    // Starts Xvfb without a display number: with -displayfd it picks a free one and writes it to
    // the pipe, which also tells that the server is ready.
    VirtualScreen() {
        const char* display = std::getenv("DISPLAY");
        // An existing display is used as it is; pid_ stays -1, so the destructor stops nothing.
        if (display != nullptr && *display != '\0') return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The write end stays open across exec, and Xvfb is told its descriptor number as
            // text.
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its own write end, so if Xvfb cannot be started the read meets end
        // of file at once instead of waiting out the ten seconds allowed for each byte.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c;
        while (::poll(&ready, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // "99" from the pipe becomes ":99". With no number DISPLAY is left alone, and SetUp
        // reports that no display could be opened.
        if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    // Above 0 only when this object started a server, which it must then stop and reap.
    pid_t pid_ = -1;
};

// Each test gets its own host, application and window, wired much as in main(), while the display
// is shared by the suite. The test body runs on the GTK main thread, so nothing in the window
// moves unless runUntil turns the loop.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The screen and the two settings must be in place before gtk_init_check, which opens the
        // display named by DISPLAY. Its result is kept here and asserted in SetUp, so each test
        // fails with the reason.
        screen_ = std::make_unique<VirtualScreen>();
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        displayOpen_ = gtk_init_check(nullptr, nullptr);
    }

    static void TearDownTestSuite() { screen_.reset(); }

    static inline std::unique_ptr<VirtualScreen> screen_;
    static inline bool displayOpen_ = false;

    void SetUp() override {
        ASSERT_TRUE(displayOpen_) << "cannot open a display (is Xvfb installed?)";
        // Kept next to the test binary: the web process may write the page's
        // storage there after the test has ended.
        config_ = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "gtk_window_test.data" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Emptied at the start, so leftovers of an earlier run cannot change what a test sees.
        std::filesystem::remove_all(config_);
        std::filesystem::create_directories(config_);
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", config_.c_str(), 1);
        window_.build();
        app_.startup(host_);
    }

    void TearDown() override {
        // The loop has to turn for the window to be destroyed and the host detached. main_ closes
        // next, so that workers asking for the main thread are refused rather than left waiting,
        // and then the application and the pool stop. A test may have closed window_ or main_
        // itself, so both closes must bear being repeated.
        window_.close();
        runUntil([&] { return !host_.attached(); }, 5s);
        main_.close();
        app_.shutdown();
        pool_.stop();
    }

    // Result of one script call. Its address is handed to the callback, so it must stay in place
    // until done is set. A script that fails leaves json empty and its message in error.
    struct Outcome {
        bool done = false;
        std::string json;
        std::string error;
    };

    // Runs an async function body in the page and gives its result as JSON.
    json page(const std::string& body) {
        Outcome outcome;
        startInPage(body, outcome);
        return finished(body, outcome);
    }

    // Starts an async function body in the page; `outcome` is filled once it ends.
    void startInPage(const std::string& body, Outcome& outcome) {
        webkit_web_view_call_async_javascript_function(
            window_.view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                // No value means the script threw or the call was ended, and then error is set.
                if (value == nullptr) {
                    out->error = error->message;
                    g_error_free(error);
                } else {
                    gchar* text = jsc_value_to_json(value, 0);
                    // An undefined result has no JSON text and is recorded as null, so a script
                    // that returns nothing compares equal to json().
                    out->json = text != nullptr ? text : "null";
                    g_free(text);
                    g_object_unref(value);
                }
                out->done = true;
            },
            &outcome);
    }

    json finished(const std::string& body, Outcome& outcome) {
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function has to give one. After a failure the result is a null json.
        EXPECT_TRUE(runUntil([&] { return outcome.done; })) << body;
        EXPECT_EQ(outcome.error, "") << body;
        return outcome.json.empty() ? json() : json::parse(outcome.json);
    }

    void showAndWaitForPage() {
        window_.show();
        ASSERT_TRUE(runUntil([&] {
            const char* uri = webkit_web_view_get_uri(window_.view());
            // Before the load begins the view is not loading either; the URI test keeps that
            // moment from passing as a finished page.
            return uri != nullptr && !webkit_web_view_is_loading(window_.view());
        }));
        ASSERT_EQ(page("return document.readyState"), "complete");
    }

    // A help document installed next to the test binary.
    static std::filesystem::path helpDirectory() {
        // Called while links_ is being constructed, before SetUp, so it relies on none of the
        // other members and creates its own directory.
        const auto dir =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "gtk_window_test.data" / "help";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "index.html") << "<!doctype html><title>帮助</title>";
        return dir;
    }

    std::filesystem::path config_;
    // The order matters: host_, protocol_ and window_ are built from members above them, and
    // destruction runs in reverse, so the window goes first.
    MainThread main_;
    App app_;
    // Fewer threads than the eight calls the first test starts together.
    WorkerPool pool_{4};
    GtkHost host_{main_};
    PageProtocol protocol_{app_, pool_};
    ExternalLinks links_{"", helpDirectory()};
    PageWindow window_{protocol_, host_, main_, links_};
};

TEST_F(WindowTest, ThePageCallsOperationsAndStaysOnItsOwnOrigin) {
    showAndWaitForPage();
    EXPECT_STREQ(webkit_web_view_get_uri(window_.view()), "veltra://app/");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window_.view())))), "Veltra");

    // The list is empty because SetUp gave the application an empty configuration directory.
    EXPECT_EQ(page("return await window.host.call('ListClusters')"), json::array());
    // The rejection is turned into its message inside the page; a script that rejected would fail
    // the test in finished.
    EXPECT_EQ(page("return await window.host.call('NoSuchOperation').then(() => 'resolved', (e) => e.message)"),
              "未知操作: NoSuchOperation");
    // The help button leads to the installed help document.
    EXPECT_EQ(page("return await window.host.helpURL()"), links_.helpURL());
    EXPECT_TRUE(page("return await window.host.helpURL()").get<std::string>().starts_with("file:///"));
    // openURL gives the page nothing back; the window opens no file but the help.
    EXPECT_EQ(page("return window.host.openURL('file:///etc/passwd')"), json());
    // Posts to the message handler directly to see the reply that window.host.openURL does not
    // pass on. A file outside the help and a url that is not a string are refused with different
    // messages.
    EXPECT_EQ(page("return JSON.parse(await window.webkit.messageHandlers.veltra.postMessage("
                   "JSON.stringify({kind: 'openURL', url: 'file:///etc/passwd'})))"),
              json({{"ok", false}, {"error", "只能打开帮助文档中的文件"}}));
    EXPECT_EQ(page("return JSON.parse(await window.webkit.messageHandlers.veltra.postMessage("
                   "JSON.stringify({kind: 'openURL', url: 42})))"),
              json({{"ok", false}, {"error", "只能打开 https 地址或帮助文档"}}));
    // A module the page imports later comes from the page's own files, as a module.
    EXPECT_EQ(page("return (await import('/lazy.js')).answer"), "按需加载");
    EXPECT_EQ(page("return await import('/missing.js').then(() => 'loaded', () => 'refused')"), "refused");
    // Local storage works on the page's own scheme (display settings live there).
    EXPECT_EQ(page("localStorage.setItem('k', '值'); return localStorage.getItem('k')"), "值");
    // Several calls in flight at once each get their own answer.
    EXPECT_EQ(page("return await Promise.all([1,2,3,4,5,6,7,8].map(() => window.host.call('ListClusters')))"),
              json::array({json::array(), json::array(), json::array(), json::array(), json::array(), json::array(),
                           json::array(), json::array()}));

    // Navigation and requests to anything but the page's own files are refused.
    EXPECT_EQ(page("return await fetch('https://127.0.0.1:1/').then(() => 'fetched', () => 'refused')"), "refused");
    page("location.href = 'https://example.invalid/'; return null");
    page("window.open('https://example.invalid/'); return null");
    // The condition never holds, so this just runs the loop for 300 ms, time for a navigation to
    // show itself. The false it returns is expected.
    runUntil([] { return false; }, 300ms);
    EXPECT_STREQ(webkit_web_view_get_uri(window_.view()), "veltra://app/");
    // The bridge is still there, so the page itself was not replaced.
    EXPECT_EQ(page("return typeof window.host.call"), "function");
}

TEST_F(WindowTest, EventsWaitForThePageAndArriveInOrderFromManyThreads) {
    // The page has not been shown yet, so these two wait in the host's queue and must come out
    // ahead of everything sent later.
    host_.emit("test:event", json{{"early", 1}});
    host_.emit("test:event", json{{"early", 2}});
    showAndWaitForPage();

    constexpr int threads = 4;
    constexpr int perThread = 250;
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        emitters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                host_.emit("test:event", json{{"t", t}, {"i", i}, {"text", "第一行\n'\"</script>"}});
        });
    }
    // Goes out among the others but must not be counted: the page is expected to record 2 + 4 *
    // 250 = 1002 test events.
    host_.emit("other:event", json{{"ignored", true}});
    // Each check asks the page, which itself turns the main loop, so deliveries go on while the
    // emitters are still sending.
    ASSERT_TRUE(runUntil([&] { return page("return window.received.length").get<int>() == 2 + threads * perThread; }))
        << page("return window.received.length");
    for (auto& e : emitters) e.join();

    json received = page("return window.received");
    EXPECT_EQ(received[0], json({{"early", 1}}));
    EXPECT_EQ(received[1], json({{"early", 2}}));
    // Threads may interleave, so order is checked for each one: next[t] is the i expected from
    // thread t, starting at 0 and rising by one with every event.
    std::vector<int> next(threads, 0);
    for (std::size_t k = 2; k < received.size(); ++k) {
        const int t = received[k]["t"].get<int>();
        EXPECT_EQ(received[k]["i"].get<int>(), next[static_cast<std::size_t>(t)]++);
        EXPECT_EQ(received[k]["text"], "第一行\n'\"</script>");
    }
}

// Gives the first visible top-level window that matches, or null. The pointer is borrowed: it is
// good only while GTK keeps the window, and g_list_free releases the list, not the widgets.
GtkWidget* findToplevel(const std::function<bool(GtkWidget*)>& match) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
        auto* w = GTK_WIDGET(l->data);
        if (gtk_widget_get_visible(w) && match(w)) found = w;
    }
    g_list_free(all);
    return found;
}

TEST_F(WindowTest, DialogsFromWorkerThreadsAnswerOnceAndClosingCancelsThem) {
    showAndWaitForPage();

    // The question: "取消" has the focus; the confirming button gives its label.
    auto replace = std::async(std::launch::async, [&] {
        return host_.question({"文件已存在", "“a.txt”已经存在，是否替换？", "替换"});
    });
    GtkWidget* box = nullptr;
    ASSERT_TRUE(runUntil(
        [&] { return (box = findToplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); })) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "文件已存在");
    // The initial focus decides what Enter does, so a careless Enter does not replace the file.
    GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(box));
    ASSERT_NE(focused, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(focused)), "取消");
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
    // wait_for(0s) only polls. Blocking in get() at this point could hang, because the answer is
    // given from the main loop.
    ASSERT_TRUE(runUntil([&] { return replace.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(replace.get().value(), "替换");

    // Closing the question by its window frame or Escape answers "".
    auto closed = std::async(std::launch::async, [&] { return host_.question({"文件已存在", "m", "替换"}); });
    ASSERT_TRUE(runUntil(
        [&] { return (box = findToplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); })) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(runUntil([&] { return closed.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(closed.get().value(), "");

    // The save dialog proposes the file name and gives the chosen path.
    auto saved = std::async(std::launch::async, [&] {
        return host_.saveFile({"保存下载文件", "job.log", true, false});
    });
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // The native chooser shows a GtkFileChooserDialog of this process here, which is why it
        // can be found among the top-level windows.
        return (chooser = findToplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); })) != nullptr;
    }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "保存下载文件");
    // The name is a new string that the caller frees.
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "job.log");
    g_free(name);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), config_.c_str());
    runUntil([] { return false; }, 300ms);  // the folder loads asynchronously
    // Presses the real button, so the chooser handles the choice as it would for a user.
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
    ASSERT_TRUE(runUntil([&] { return saved.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(saved.get().value(), (config_ / "job.log").string());

    // An open dialog is cancelled when the window closes, and later dialogs
    // answer "" at once.
    auto open = std::async(std::launch::async, [&] { return host_.openFile({"选择要上传的文件", true}); });
    ASSERT_TRUE(
        runUntil([&] { return findToplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }) != nullptr; }));
    // Closing cancels the chooser, which frees the worker still blocked in openFile.
    window_.close();
    EXPECT_TRUE(runUntil([&] { return !host_.attached(); }));
    ASSERT_TRUE(runUntil([&] { return open.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(open.get().value(), "");
    main_.close();
    // get() may block the main thread here only because no loop is needed: with main_ closed the
    // post is refused and openFile returns "" on its own thread.
    EXPECT_EQ(std::async(std::launch::async, [&] { return host_.openFile({}); }).get().value(), "");
}

TEST_F(WindowTest, ThePagesAlertConfirmAndPromptAreTheWindowsOwnDialogs) {
    showAndWaitForPage();
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(window_.view()));
    enum class Answer { OK, Cancel, Escape };
    // One script, the way its dialog is answered and what the script must then return.
    struct Case {
        std::string script;
        Answer answer;
        json result;
        bool hasCancel;
        std::string focused;  // the button Enter would press; "" when a text field has the focus
    };
    // alert returns undefined, which String turns into "undefined", to tell it from a null result.
    // An escaped confirm gives false, an escaped prompt null.
    const std::vector<Case> cases{
        {"return confirm('确定取消作业 41（run）吗？')", Answer::OK, true, true, "取消"},
        {"return confirm('确定继续吗？')", Answer::Cancel, false, true, "取消"},
        {"return confirm('确定继续吗？')", Answer::Escape, false, true, "取消"},
        {"return String(alert('已保存'))", Answer::OK, "undefined", false, "确定"},
        {"return prompt('新名称', '旧名')", Answer::OK, "新名称：值", true, ""},
        {"return prompt('新名称', '旧名')", Answer::Escape, nullptr, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Outcome outcome;
        // Only started, not awaited: the script cannot end before its dialog is answered further
        // down.
        startInPage(c.script, outcome);
        GtkWidget* box = nullptr;
        ASSERT_TRUE(runUntil(
            [&] { return (box = findToplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); })) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Veltra");
        EXPECT_EQ(GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(box))), window);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
        GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
        ASSERT_NE(ok, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(ok)), "确定");
        // alert has a single button, so looking up the cancel response must give null for it.
        EXPECT_EQ(cancel != nullptr, c.hasCancel);
        if (cancel != nullptr) {
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), "取消");
        }
        GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(box));
        ASSERT_NE(focused, nullptr);
        if (c.focused.empty()) {
            ASSERT_TRUE(GTK_IS_ENTRY(focused));
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(focused)), "旧名");
            // Replaces the proposed text, so the result shows that the entry is read when the
            // dialog is answered and the default is not just returned.
            gtk_entry_set_text(GTK_ENTRY(focused), "新名称：值");
        } else {
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(focused)), c.focused.c_str());
        }
        switch (c.answer) {
            case Answer::OK: gtk_button_clicked(GTK_BUTTON(ok)); break;
            case Answer::Cancel: gtk_button_clicked(GTK_BUTTON(cancel)); break;
            case Answer::Escape:
                // Runs the dialog's own key binding for Escape directly, without a real key event
                // or keyboard focus from the X server.
                EXPECT_TRUE(gtk_bindings_activate(G_OBJECT(box), GDK_KEY_Escape, GdkModifierType(0)));
                break;
        }
        EXPECT_EQ(finished(c.script, outcome), c.result);
        // The next case searches for a message dialog again, and must not find this one still
        // closing.
        EXPECT_TRUE(
            runUntil([] { return findToplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }) == nullptr; }));
    }

    // A confirm still open when the window closes is answered as cancelled.
    Outcome outcome;
    startInPage("return confirm('确定继续吗？')", outcome);
    ASSERT_TRUE(
        runUntil([] { return findToplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }) != nullptr; }));
    window_.close();
    EXPECT_TRUE(runUntil([&] { return !host_.attached(); }));
    // Checked without running the loop again: the dialog must be gone by the time the host is
    // detached.
    EXPECT_EQ(findToplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }), nullptr);
    // Only the end of the call is required, since the view goes away and the script may end with
    // an error instead of a value.
    EXPECT_TRUE(runUntil([&] { return outcome.done; }));  // the page's call ends with its view
}

TEST_F(WindowTest, QuitFromThePageClosesTheWindow) {
    showAndWaitForPage();
    // Returns null at once, so the call does not depend on quit, which takes away the view it runs
    // in.
    page("window.host.quit(); return null");
    EXPECT_TRUE(runUntil([&] { return !host_.attached(); }));
}

}  // namespace
}  // namespace veltra::gtk
