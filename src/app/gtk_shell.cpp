#include "app/gtk_shell.h"

#include <atomic>
#include <cstdlib>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/bridge.h"
#include "app/first_frame_cover.h"
#include "base/stop.h"
#include "command/dispatcher.h"
#include "platform/file_system.h"
#include "utils/log.h"

namespace velk::app {
namespace {

constexpr log::Target kLog{"velk_lumora_lib"};
constexpr char kBridgeHandler[] = "velk";
constexpr char kPageAddress[] = "app://localhost/index.html";
constexpr char kUiResourcePrefix[] = "/ui";
constexpr int kWidth = 1240;
constexpr int kHeight = 800;
// The page's background, painted before the page's first frame arrives.
constexpr GdkRGBA kPageBackground = {1.0, 1.0, 1.0, 1.0};
// The page's own first frame (its title bar), shown by the window until the page paints.
constexpr char kFirstFramePicture[] = "/ui/first-frame.svg";
// Offers the window manager's close to the page; true when the page took it (its close guard
// then decides and closes the window itself).
constexpr char kCloseDuringInstallQuestion[] = "An installation is in progress. Closing now stops it. Close anyway?\n\n"
                                               "正在安装，现在关闭将中止安装。仍要关闭吗？";
constexpr char kOfferCloseScript[] = "!window.dispatchEvent(new Event('velk-close-request', {cancelable: true}))";

// True while gtk_main runs: only then can another thread hand a dialog to the main loop.
std::atomic<bool> g_loop_running = false;

// Runs task on the main loop after everything queued before it, whatever thread calls; the
// core's events must reach the page in the order they were emitted.
void post_to_main(std::function<void()> task)
{
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs task on the main thread and waits for it; directly when already there.
void run_on_main_and_wait(const std::function<void()>& task)
{
    app::run_on_main_and_wait(
        [](std::function<void()> posted) {
            post_to_main(std::move(posted));
            return true;
        },
        task);
}

std::string percent_decoded(const char* text)
{
    if (!text)
        return {};
    char* decoded = g_uri_unescape_string(text, nullptr);
    if (!decoded)
        return text;  // an escape of a NUL or a broken escape: keep the text as it came
    std::string result(decoded);
    g_free(decoded);
    return result;
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type, GBytes* body)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (!content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        // WebKit only exposes the type to the page's fetch when it is also a header.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

struct GtkShell::State {
    Bridge* bridge = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    GtkWidget* closing_question = nullptr;
    bool automation = false;

    // The page's call of a command or a window operation, waiting for its answer.
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    // reply: ok with the result's JSON, or rejected with the error as a JSON string (the
    // page parses the Error's message). No reply (a stopped task) leaves the page's promise
    // with undefined.
    static void reply_with(PendingReply pending, const std::optional<command::Reply>& reply)
    {
        if (reply && reply->ok) {
            JSCValue* value = jsc_value_new_from_json(pending.context, reply->json.c_str());
            webkit_script_message_reply_return_value(pending.reply, value);
            g_object_unref(value);
        } else if (reply) {
            webkit_script_message_reply_return_error_message(pending.reply, reply->json.c_str());
        }
        webkit_script_message_reply_unref(pending.reply);
        g_object_unref(pending.context);
    }

    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply)
    {
        PendingReply pending{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        char* text = jsc_value_to_json(value, 0);
        std::string message = text ? text : "null";
        g_free(text);
        bridge->receive_message(message, [pending](std::optional<command::Reply> answer) {
            // The window's own answers come at once on this thread; a command's from a worker.
            if (is_main_thread())
                reply_with(pending, answer);
            else
                post_to_main([pending, answer = std::move(answer)] { reply_with(pending, answer); });
        });
    }

    // The window manager's close (Alt+F4, the taskbar's Close) must ask the same close guard
    // as the title bar's button, or an install could be cut off without a word. The page is
    // offered the request; when it takes it, it closes the window through "window:close" once
    // its guard agrees. A page that does not answer with true (not loaded, not listening)
    // cannot keep the window open.
    void offer_close_to_page()
    {
        if (!view) {
            if (window)
                gtk_widget_destroy(window);
            return;
        }
        webkit_web_view_evaluate_javascript(
            view, kOfferCloseScript, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* state = static_cast<State*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                if (value)
                    g_object_unref(value);
                if (error) {
                    kLog.warn("Close request not taken by the page: {}", error->message);
                    g_error_free(error);
                }
                if (taken || !state->window)
                    return;
                // The page could not ask (still loading, or broken), yet the core may be in
                // the middle of an install: the window asks itself rather than cut it off.
                if (state->bridge && state->bridge->session_running())
                    state->confirm_close_during_install();
                else
                    gtk_widget_destroy(state->window);
            },
            this);
    }

    // A native question in both languages: the page, which knows the user's language, is
    // the one that could not answer.
    void confirm_close_during_install()
    {
        if (closing_question)
            return;
        closing_question = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                  GTK_BUTTONS_OK_CANCEL, "%s", kCloseDuringInstallQuestion);
        gtk_window_set_title(GTK_WINDOW(closing_question), "VELK Lumora");
        g_signal_connect(closing_question, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                             auto* state = static_cast<State*>(data);
                             gtk_widget_destroy(GTK_WIDGET(dialog));
                             state->closing_question = nullptr;
                             if (response == GTK_RESPONSE_OK && state->window)
                                 gtk_widget_destroy(state->window);
                         }),
                         this);
        gtk_widget_show(closing_question);
    }

    void start_drag()
    {
        if (!window)
            return;
        // Inside a script message there is no current GDK event; the pointer's position is
        // what the drag has to start from.
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
    }

    // Shows the folder picker; done gets the chosen folder in Windows form, or nullopt.
    void show_folder_dialog(const std::string& title, const std::optional<std::string>& start,
                            std::function<void(std::optional<std::string>)> done)
    {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (start && !start->empty()) {
            auto host = platform::file_system::to_host(*start);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), host.c_str());
        }
        using Done = std::function<void(std::optional<std::string>)>;
        g_object_set_data_full(G_OBJECT(dialog), "on-done", new Done(std::move(done)),
                               [](gpointer data) { delete static_cast<Done*>(data); });
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer) {
                             auto* on_done = static_cast<Done*>(g_object_get_data(G_OBJECT(native), "on-done"));
                             std::optional<std::string> answer;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                                     answer = platform::file_system::to_windows(chosen);
                                     g_free(chosen);
                                 }
                             }
                             (*on_done)(answer);
                             g_object_unref(native);
                         }),
                         nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void serve_ui(WebKitURISchemeRequest* request)
    {
        std::string path = percent_decoded(webkit_uri_scheme_request_get_path(request));
        if (path.empty() || path == "/")
            path = "/index.html";
        GBytes* data =
            g_resources_lookup_data((kUiResourcePrefix + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (!data) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the app: %s", path.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        finish_request(request, 200, std::string(content_type_for(path)), data);
        g_bytes_unref(data);
    }

    void serve_image(WebKitURISchemeRequest* request)
    {
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto answer = bridge->image(path ? path : "");
        GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
        finish_request(request, answer.status, answer.content_type.value_or(""), body);
        g_bytes_unref(body);
    }

    // A link meant for a new window that leads to the web, mail or phone opens with the
    // desktop's default handler, never inside the installer's window.
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* target = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(target);
        guint modifiers = webkit_navigation_action_get_modifiers(action);
        bool primary_button = webkit_navigation_action_get_mouse_button(action) <= 1;
        bool alt_or_meta = modifiers & (GDK_MOD1_MASK | GDK_META_MASK);
        char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
        std::string scheme_text = scheme ? scheme : "";
        g_free(scheme);
        if (primary_button && !alt_or_meta &&
            (scheme_text == "http" || scheme_text == "https" || scheme_text == "mailto" || scheme_text == "tel")) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
                kLog.error("Open link failed: {}", error ? error->message : uri);
                g_clear_error(&error);
            }
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // alert() and confirm() become the desktop's own dialogs.
    gboolean script_dialog(WebKitScriptDialog* dialog)
    {
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
            return FALSE;
        bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        GtkWidget* box = gtk_message_dialog_new(
            GTK_WINDOW(window), GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), "VELK Lumora");
        gint response = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        if (confirm)
            webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
        return TRUE;
    }

    void create_window()
    {
        // Website data (local storage holds the cloud session) lives in memory only.
        context = webkit_web_context_new_ephemeral();
        // Automation is allowed only when WebKit's own driver starts us (it sets the
        // inspector address); the installer has no switch of its own for it.
        automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
        if (automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                                 WebKitApplicationInfo* info = webkit_application_info_new();
                                 webkit_application_info_set_name(info, "velk-lumora");
                                 webkit_application_info_set_version(info, 1, 0, 0);
                                 webkit_automation_session_set_application_info(session, info);
                                 webkit_application_info_unref(info);
                                 g_signal_connect(
                                     session, "create-web-view",
                                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer state) -> WebKitWebView* {
                                         return static_cast<State*>(state)->view;
                                     }),
                                     data);
                             }),
                             this);
        }
        webkit_web_context_register_uri_scheme(
            context, "app",
            [](WebKitURISchemeRequest* request, gpointer data) { static_cast<State*>(data)->serve_ui(request); }, this,
            nullptr);
        webkit_web_context_register_uri_scheme(
            context, "app-images",
            [](WebKitURISchemeRequest* request, gpointer data) { static_cast<State*>(data)->serve_image(request); },
            this, nullptr);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-with-reply-received::velk",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer data) -> gboolean {
                             static_cast<State*>(data)->on_script_message(value, reply);
                             return TRUE;
                         }),
                         this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);

        view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        // Until the page paints, the view shows this colour rather than a default white or
        // the theme's grey.
        webkit_web_view_set_background_color(view, &kPageBackground);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // The page is flat 2D. A GL compositor costs its set-up in both processes before the
        // first frame (a second and more on a busy machine without a GPU), and software
        // painting draws this page as fast as the GPU would.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(view, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) -> gboolean {
                             return static_cast<State*>(data)->decide_policy(decision, type);
                         }),
                         this);
        g_signal_connect(view, "script-dialog",
                         G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                             return static_cast<State*>(data)->script_dialog(dialog);
                         }),
                         this);
        // window.close() from the page, or a driver ending its session, closes the window.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                             auto* state = static_cast<State*>(data);
                             if (state->window)
                                 gtk_widget_destroy(state->window);
                         }),
                         this);

        // The engine starts its web process for the first load, and that start is most of the
        // wait for the page: ask for the page now, so the process starts while the window and
        // its cover are built. Its load events come from the main loop, after the cover has
        // connected to them.
        webkit_web_view_load_uri(view, kPageAddress);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "VELK Lumora");
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        // A window that cannot be resized takes its content's size request.
        gtk_widget_set_size_request(GTK_WIDGET(view), kWidth, kHeight);
        gtk_container_add(GTK_CONTAINER(window), wrap_in_first_frame_cover(view, kPageBackground, kFirstFramePicture));
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<State*>(data)->offer_close_to_page();
                             return TRUE;  // the page, or the answer above, destroys the window
                         }),
                         this);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* state = static_cast<State*>(data);
                             state->window = nullptr;
                             state->view = nullptr;
                             if (state->bridge)
                                 state->bridge->window_destroyed();
                             gtk_main_quit();
                         }),
                         this);
    }
};

GtkShell::GtkShell()
    : m_state(std::make_shared<State>())
{
}

GtkShell::~GtkShell() = default;

std::unique_ptr<GtkShell> GtkShell::create()
{
    std::unique_ptr<GtkShell> shell(new GtkShell());
    shell->m_state->create_window();
    return shell;
}

void GtkShell::attach(Bridge& bridge)
{
    m_state->bridge = &bridge;
}

void GtkShell::run_loop()
{
    g_loop_running = true;
    gtk_main();
    g_loop_running = false;
}

bool GtkShell::main_window_exists()
{
    bool found = false;
    run_on_main_and_wait([&] { found = m_state->window != nullptr; });
    return found;
}

bool GtkShell::show_main_window()
{
    bool shown = false;
    run_on_main_and_wait([&] {
        if (m_state->window) {
            gtk_widget_show_all(m_state->window);
            shown = true;
        }
    });
    return shown;
}

void GtkShell::focus_main_window()
{
    post_to_main([state = m_state] {
        // Only the focus is asked for: the window is not restored, moved or resized.
        if (state->window)
            if (GdkWindow* native = gtk_widget_get_window(state->window))
                gdk_window_focus(native, GDK_CURRENT_TIME);
    });
}

void GtkShell::minimize_main_window()
{
    post_to_main([state = m_state] {
        if (state->window)
            gtk_window_iconify(GTK_WINDOW(state->window));
    });
}

void GtkShell::close_main_window()
{
    // Posted even from the main thread: a close that the page asked for inside its own
    // message handler must not pull the view away under WebKit before the handler returns.
    post_to_main([state = m_state] {
        if (state->window)
            gtk_widget_destroy(state->window);
    });
}

void GtkShell::start_dragging_main_window()
{
    post_to_main([state = m_state] { state->start_drag(); });
}

void GtkShell::pick_folder(std::string_view title, const std::optional<std::string>& default_path, FolderChosen done)
{
    auto show = [state = m_state, title = std::string(title), default_path, done = std::move(done)]() mutable {
        state->show_folder_dialog(title, default_path, std::move(done));
    };
    if (is_main_thread())
        show();
    else
        post_to_main(std::move(show));
}

bool GtkShell::open_main_window_devtools()
{
    bool found = false;
    run_on_main_and_wait([&] {
        if (!m_state->view)
            return;
        found = true;
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_state->view);
        // With developer extras off (as the window is built) this has no visible effect.
        if (!webkit_web_inspector_is_attached(inspector))
            webkit_web_inspector_show(inspector);
    });
    return found;
}

void GtkShell::run_page_script(std::string script)
{
    post_to_main([state = m_state, script = std::move(script)] {
        if (state->view)
            webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    });
}

void show_gtk_error_dialog(std::string_view caption, std::string_view text)
{
    auto show = [caption = std::string(caption), text = std::string(text)] {
        if (!gdk_display_get_default())
            return;
        GtkWidget* box =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
    };
    // Off the main thread the box still belongs to the GTK loop, and the caller waits for
    // it as a modal system box would make it wait; without a running loop there is no box.
    if (!is_main_thread() && !g_loop_running)
        return;
    run_on_main_and_wait(show);
}

}  // namespace velk::app
