// Native dialogs: GtkFileChooserNative for files and folders, GtkMessageDialog for messages.
#include "gtk/gtk_backend.h"

namespace desktop::gtk {

namespace {

// GTK 3 patterns are case-sensitive: "json" becomes "*.[jJ][sS][oO][nN]".
std::string bracket_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else {
      // A character without two cases stands for itself, so "mp3" becomes "*.[mM][pP]3". Bytes
      // outside ASCII pass through unchanged too.
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, bracket_pattern(e).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

DialogPath dialog_path(GFile* file) {
  DialogPath p;
  gchar* uri = g_file_get_uri(file);
  p.uri = uri != nullptr ? uri : "";
  g_free(uri);
  // GIO returns null for a file that has no local path. p.local then stays empty and the URI is
  // all the answer carries for that item.
  if (gchar* path = g_file_get_path(file)) {
    p.local = std::filesystem::path(path);
    g_free(path);
  }
  return p;
}

// Carries the callback through GTK's untyped user-data pointer. run_dialog allocates one for each
// dialog, and the response handler takes ownership of it.
struct ChooserJob {
  std::function<void(DialogAnswer)> done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer p) {
  std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(p));
  DialogAnswer answer;
  if (response != GTK_RESPONSE_ACCEPT) {
    answer.cancelled = true;
  } else {
    // The list and the references in it belong to the caller, hence the full free once each file
    // has been turned into a DialogPath.
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) answer.items.push_back(dialog_path(G_FILE(f->data)));
    g_slist_free_full(files, g_object_unref);
    // Accepting without a file counts as cancelling, so an answer that is not cancelled holds at
    // least one item.
    answer.cancelled = answer.items.empty();
  }
  // Drops the reference that gtk_file_chooser_native_new gave to run_dialog, after the files have
  // been read and before the callback runs.
  g_object_unref(dialog);
  job->done(std::move(answer));
}

}  // namespace

// Shows the dialog and returns without waiting; done runs later from the response signal. The
// callback therefore moves into a heap job, while the request is read only during this call and
// may go away afterwards.
void run_dialog(GtkBackend& backend, const DialogRequest& request, std::function<void(DialogAnswer)> done) {
  if (request.kind == DialogKind::Message) {
    const MessageOptions& o = request.message;
    const GtkMessageType type = o.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // The text goes in as an argument of "%s", so a percent sign in a message is shown and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(backend.visible_parent(o.parent), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", o.message.c_str());
    if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
    if (o.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.c_str(), GTK_RESPONSE_OK);
    auto* job = new ChooserJob{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       std::unique_ptr<ChooserJob> j(static_cast<ChooserJob*>(p));
                       DialogAnswer answer;
                       // Closing the window without pressing a button also ends up here with
                       // another response code, which counts as not accepted.
                       answer.accepted = response == GTK_RESPONSE_OK;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       j->done(std::move(answer));
                     }),
                     job);
    gtk_widget_show(dialog);
    return;
  }
  const bool open = request.kind == DialogKind::Open;
  const GtkFileChooserAction action = !open                   ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.open.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string& title = open ? request.open.title : request.save.title;
  const auto& parent = open ? request.open.parent : request.save.parent;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), backend.visible_parent(parent), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  add_filters(chooser, open ? request.open.filters : request.save.filters);
  const auto& start = open ? request.open.default_path : request.save.default_path;
  if (start) gtk_file_chooser_set_current_folder(chooser, start->c_str());
  if (open) {
    gtk_file_chooser_set_select_multiple(chooser, request.open.multiple);
  } else {
    // GTK asks before an existing file is chosen, so an accepted save path may name a file that
    // the user agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.save.default_name) gtk_file_chooser_set_current_name(chooser, request.save.default_name->c_str());
  }
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), new ChooserJob{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace desktop::gtk
