/*
 * Shows file choosers, questions and the web page's script dialogs without blocking, and reports
 * the outcome later. Each show method builds its dialog, records a Pending in open_ and connects a
 * response handler. The handler turns the response into a string and passes it to finish, the one
 * place that destroys the dialog, frees the Pending and runs the callback. cancelAll takes the
 * same path with an empty string, which is also what a dismissed dialog yields.
 */
#include "hosts/gtk/gtk_dialogs.hpp"

namespace veltra::gtk {

// State of one open dialog, on the heap because its address serves both as the signal's user data
// and as the entry in open_. The show methods fill it by position, so the order of the fields
// matters.
struct Dialogs::Pending {
    // A plain pointer: the Dialogs object has to outlive every dialog that can still respond.
    Dialogs* owner;
    GObject* dialog;
    bool native;  // GtkFileChooserNative, else a GtkMessageDialog
    std::string confirmButton;
    DialogAnswer answer;
    WebKitScriptDialog* script = nullptr;  // a page's dialog, answered in place
    // Belongs to the dialog's widget tree, so its text must be read before finish destroys the
    // dialog. Null unless the page asked for a prompt.
    GtkEntry* entry = nullptr;             // the text of a prompt
};

namespace {

constexpr const char* kCancel = "取消";
constexpr const char* kOK = "确定";
constexpr const char* kScriptDialogTitle = "Veltra";

// Hands the user's answer to the page's dialog; one left unanswered (a
// confirm cancelled, a prompt without text) means cancel.
void answerScript(WebKitScriptDialog* script, GtkEntry* entry) {
    switch (webkit_script_dialog_get_dialog_type(script)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(script, TRUE);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(entry));
            break;
        default: break;
    }
}

}  // namespace

void Dialogs::onFileChosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path; the answer then stays empty, as
        // after a cancel.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    // finish deletes `pending`, so nothing may use it afterwards.
    pending->owner->finish(pending, path);
}

void Dialogs::onFilesChosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::string paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item != nullptr; item = item->next) {
            paths += static_cast<const char*>(item->data);
            // Each path ends in a NUL, which no file name can contain: "/a" and "/b" become the
            // six bytes "/a\0/b\0". Readers must use the string's length, not treat it as a C
            // string.
            paths += '\0';
        }
        g_slist_free_full(names, g_free);
    }
    pending->owner->finish(pending, paths);
}

void Dialogs::onQuestionAnswered(GtkDialog*, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::string label;
    if (response == GTK_RESPONSE_ACCEPT) label = pending->confirmButton;
    if (response == GTK_RESPONSE_CANCEL) label = kCancel;
    // This has to come before finish, which closes the page's dialog and destroys the entry
    // holding the text.
    if (pending->script != nullptr && response == GTK_RESPONSE_ACCEPT) answerScript(pending->script, pending->entry);
    pending->owner->finish(pending, label);  // Escape and the close button give ""
}

void Dialogs::showOpen(GtkWindow* parent, const OpenFileDialog& dialog, DialogAnswer answer) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", kCancel);
    gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(chooser), dialog.showHiddenFiles);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    showChooser(chooser, std::move(answer), G_CALLBACK(onFileChosen));
}

void Dialogs::showSave(GtkWindow* parent, const SaveFileDialog& dialog, DialogAnswer answer) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", kCancel);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (!dialog.defaultFileName.empty()) gtk_file_chooser_set_current_name(fc, dialog.defaultFileName.c_str());
    gtk_file_chooser_set_create_folders(fc, dialog.canCreateDirectories);
    gtk_file_chooser_set_show_hidden(fc, dialog.showHiddenFiles);
    // GTK itself asks about an existing file, so an accept response arrives only after the user
    // has agreed to overwrite it.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_file_chooser_set_local_only(fc, TRUE);
    showChooser(chooser, std::move(answer), G_CALLBACK(onFileChosen));
}

void Dialogs::showFolder(GtkWindow* parent, const FolderDialog& dialog, DialogAnswer answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(dialog.title.c_str(), parent,
                                                                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", kCancel);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    showChooser(chooser, std::move(answer), G_CALLBACK(onFileChosen));
}

void Dialogs::showOpenMany(GtkWindow* parent, const OpenManyDialog& dialog, DialogAnswer answer) {
    // The open chooser with several rows selected takes folders as well as files.
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "上传", kCancel);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, TRUE);
    gtk_file_chooser_set_show_hidden(fc, dialog.showHiddenFiles);
    gtk_file_chooser_set_local_only(fc, TRUE);
    showChooser(chooser, std::move(answer), G_CALLBACK(onFilesChosen));
}

// Common last step of the four choosers. The reference obtained when the chooser was created stays
// with the Pending until finish releases it.
void Dialogs::showChooser(GtkFileChooserNative* chooser, DialogAnswer answer, GCallback onResponse) {
    auto* pending = new Pending{this, G_OBJECT(chooser), true, {}, std::move(answer)};
    open_.insert(pending);
    g_signal_connect(chooser, "response", onResponse, pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Dialogs::showQuestion(GtkWindow* parent, const QuestionDialog& dialog, DialogAnswer answer) {
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(box), kCancel, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.confirmButton.c_str(), GTK_RESPONSE_ACCEPT);
    // Enter activates the focused button: make that "取消".
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    auto* pending = new Pending{this, G_OBJECT(box), false, dialog.confirmButton, std::move(answer)};
    open_.insert(pending);
    g_signal_connect(box, "response", G_CALLBACK(onQuestionAnswered), pending);
    gtk_widget_show_all(box);
    // A focused button takes Enter ahead of the default one, so the focus is set explicitly as
    // well.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL));
}

void Dialogs::showScript(GtkWindow* parent, WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), kScriptDialogTitle);
    if (!alert) gtk_dialog_add_button(GTK_DIALOG(box), kCancel, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), kOK, GTK_RESPONSE_ACCEPT);
    GtkEntry* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = GTK_ENTRY(gtk_entry_new());
        gtk_entry_set_text(entry, webkit_script_dialog_prompt_get_default_text(dialog));
        // Enter in the text field triggers the default response, which for a prompt is the OK
        // button.
        gtk_entry_set_activates_default(entry, TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), GTK_WIDGET(entry),
                         FALSE, FALSE, 0);
    }
    // A question is only confirmed on purpose: Enter then means "取消".
    const bool confirms = type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    gtk_dialog_set_default_response(GTK_DIALOG(box), confirms ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    // The reference keeps the page's dialog alive after this method returns, so it can be answered
    // later; finish closes it and drops the reference.
    webkit_script_dialog_ref(dialog);
    // The callback does nothing because the answer reaches the page through the script dialog, not
    // through a DialogAnswer.
    auto* pending = new Pending{this, G_OBJECT(box), false, kOK, [](Result<std::string>) {}, dialog, entry};
    open_.insert(pending);
    g_signal_connect(box, "response", G_CALLBACK(onQuestionAnswered), pending);
    gtk_widget_show_all(box);
    if (entry != nullptr) {
        gtk_widget_grab_focus(GTK_WIDGET(entry));
    } else {
        gtk_widget_grab_focus(
            gtk_dialog_get_widget_for_response(GTK_DIALOG(box), confirms ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT));
    }
}

// Each Pending must come here exactly once, whether from a response or from cancelAll.
void Dialogs::finish(Pending* pending, Result<std::string> answer) {
    open_.erase(pending);
    if (pending->script != nullptr) {
        // Closing tells WebKit that the answer is final; whatever answerScript did not set counts
        // as a cancel.
        webkit_script_dialog_close(pending->script);
        webkit_script_dialog_unref(pending->script);
    }
    // Disconnected before the dialog is destroyed, so that no further response can reach a handler
    // with the freed `pending`.
    g_signal_handlers_disconnect_by_data(pending->dialog, pending);
    if (pending->native) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending->dialog));
        // Destroying a native chooser does not drop the creator's reference, so that is released
        // separately. A message dialog is a toplevel window whose reference GTK holds, so
        // destroying it is enough.
        g_object_unref(pending->dialog);
    } else {
        gtk_widget_destroy(GTK_WIDGET(pending->dialog));
    }
    // The callback is moved out and runs last, when this dialog is already gone from open_ and
    // freed, so it may open another dialog or call cancelAll.
    DialogAnswer done = std::move(pending->answer);
    delete pending;
    done(std::move(answer));
}

// finish changes open_, so the loop takes the first entry afresh each time instead of keeping an
// iterator. A dialog opened by a callback meanwhile is cancelled too.
void Dialogs::cancelAll() {
    while (!open_.empty()) finish(*open_.begin(), std::string());
}

}  // namespace veltra::gtk
