// The native dialogs of the window, shown on the main thread without
// blocking it (no gtk_dialog_run): each reports its answer once, and closing
// the window cancels those still open.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <set>
#include <string>

#include "app/host.hpp"
#include "common/result.hpp"

namespace veltra::gtk {

// Receives the chosen path or button label ("" when cancelled or closed).
using DialogAnswer = std::function<void(Result<std::string>)>;

// Not thread-safe: the GTK main thread alone uses it.
class Dialogs {
public:
    Dialogs() = default;
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    // Main thread only.
    void showOpen(GtkWindow* parent, const OpenFileDialog& dialog, DialogAnswer answer);
    void showSave(GtkWindow* parent, const SaveFileDialog& dialog, DialogAnswer answer);
    void showFolder(GtkWindow* parent, const FolderDialog& dialog, DialogAnswer answer);
    // The answer holds the chosen paths, each ended by a NUL byte (no path holds one).
    void showOpenMany(GtkWindow* parent, const OpenManyDialog& dialog, DialogAnswer answer);
    void showQuestion(GtkWindow* parent, const QuestionDialog& dialog, DialogAnswer answer);
    // The page's alert, confirm or prompt, in the window's own words: the
    // title "Veltra" and the buttons "确定" and "取消" (Escape cancels). The
    // script's dialog is held until the user answers, then closed.
    void showScript(GtkWindow* parent, WebKitScriptDialog* dialog);

    // Answers every open dialog with "" and destroys it.
    void cancelAll();

private:
    struct Pending;
    static void onFileChosen(GtkNativeDialog* dialog, gint response, gpointer pending);
    static void onFilesChosen(GtkNativeDialog* dialog, gint response, gpointer pending);
    void showChooser(GtkFileChooserNative* chooser, DialogAnswer answer, GCallback onResponse);
    static void onQuestionAnswered(GtkDialog* dialog, gint response, gpointer pending);
    void finish(Pending* pending, Result<std::string> answer);

    std::set<Pending*> open_;
};

}  // namespace veltra::gtk
