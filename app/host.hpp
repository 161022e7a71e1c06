// What the application object needs of the window it runs in. The desktop
// window (hosts/gtk) and the loopback web host (hosts/web) both provide it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace veltra {

struct Screen {
    int width = 0;  // logical (scaled) pixels
    int height = 0;
    int physicalWidth = 0;  // plain pixels
    int physicalHeight = 0;
    bool isCurrent = false;  // the screen the window is on
    bool isPrimary = false;
};

struct OpenFileDialog {
    std::string title;
    bool showHiddenFiles = false;
};

// Picks a folder (a download's destination).
struct FolderDialog {
    std::string title;
};

// Picks several files and folders at once.
struct OpenManyDialog {
    std::string title;
    bool showHiddenFiles = false;
};

struct SaveFileDialog {
    std::string title;
    std::string defaultFileName;
    bool canCreateDirectories = false;
    bool showHiddenFiles = false;
};

// A question with "取消" and one confirming button; "取消" is the default and
// the cancel button.
struct QuestionDialog {
    std::string title;
    std::string message;
    std::string confirmButton;
};

// A desktop notification. One with the id of an earlier one replaces it.
// Activating it (a click) raises the window and sends the page the event
// "notification:activated" with `target`.
struct DesktopNotification {
    std::string id;
    std::string title;
    std::string body;
    nlohmann::json target;
};

// Implementations are safe for calls from any thread without outside locking.
class Host {
public:
    virtual ~Host() = default;

    // Sends a named event with one JSON payload to the page. Any thread.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

    // Native dialogs, callable from worker threads. An empty path means the
    // user cancelled; the question gives the label of the button chosen
    // ("" when closed).
    virtual Result<std::string> openFile(const OpenFileDialog& dialog) = 0;
    virtual Result<std::string> saveFile(const SaveFileDialog& dialog) = 0;
    virtual Result<std::string> question(const QuestionDialog& dialog) = 0;
    // The chosen folder ("" when cancelled), the chosen paths (none when cancelled).
    virtual Result<std::string> chooseFolder(const FolderDialog& dialog) = 0;
    virtual Result<std::vector<std::string>> openMany(const OpenManyDialog& dialog) = 0;

    virtual Result<std::vector<Screen>> screens() = 0;
    virtual void setWindowSize(int width, int height) = 0;
    virtual void centreWindow() = 0;

    // Shows a notification where the desktop has them; where it has none it
    // is dropped without a wait. Any thread.
    virtual void showNotification(const DesktopNotification& notification) = 0;

    virtual void quit() = 0;
    virtual void logWarning(std::string_view message) = 0;
};

}  // namespace veltra
