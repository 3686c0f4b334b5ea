// The application menu as a menu bar in every main window, and the key monitor. The menu
// shows each item's key text but binds no key: keys belong to the page, which handles the
// same chords itself, so a terminal never loses a key to the menu.
#include "platform/gtk/gtk_shell_impl.hpp"

namespace pendra::platform::gtk::detail {
namespace {

// Heap data bound to one menu item's activate handler: the window it acts on and either an action
// id or, when the id is empty, the standard item to run. free_target deletes it when the handler
// is disconnected.
struct ItemTarget {
    Window *window;
    std::string id;
    StandardItem standard;
};

void free_target(gpointer data, GClosure *) {
    delete static_cast<ItemTarget *>(data);
}

// The title sits on the left and the key text on the right of one box; the key text is shown only,
// no accelerator is bound, and an empty text adds no label.
GtkWidget *labelled_item(const std::string &title, const std::string &accelerator) {
    GtkWidget *item = gtk_menu_item_new();
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget *label = gtk_label_new(title.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    if (!accelerator.empty()) {
        GtkWidget *keys = gtk_label_new(accelerator.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
        gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

// The standard items this desktop has; Services, Hide, Hide Others and Show All have no
// counterpart here and are left out.
const char *standard_title(StandardItem kind) {
    // Kinds without a case here give nullptr, and add_menu_bar then skips those entries.
    switch (kind) {
    case StandardItem::about:
        return "About";
    case StandardItem::undo:
        return "Undo";
    case StandardItem::redo:
        return "Redo";
    case StandardItem::cut:
        return "Cut";
    case StandardItem::copy:
        return "Copy";
    case StandardItem::paste:
        return "Paste";
    case StandardItem::select_all:
        return "Select All";
    case StandardItem::fullscreen:
        return "Toggle Full Screen";
    case StandardItem::minimize:
        return "Minimize";
    case StandardItem::zoom:
        return "Zoom";
    default:
        return nullptr;
    }
}

void run_standard(Window &window, StandardItem kind) {
    GtkWindow *gtk_window = GTK_WINDOW(window.gtk_window);
    GdkWindow *gdk = gtk_widget_get_window(window.gtk_window);
    // Editing items act on the web view's content through WebKit's editing commands, not on the
    // GTK window.
    auto edit = [&](const char *command) {
        webkit_web_view_execute_editing_command(window.view, command);
    };
    switch (kind) {
    case StandardItem::about:
        gtk_show_about_dialog(gtk_window, "program-name", "pendra", nullptr);
        break;
    case StandardItem::undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case StandardItem::redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        break;
    case StandardItem::cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        break;
    case StandardItem::copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        break;
    case StandardItem::paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case StandardItem::select_all:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case StandardItem::fullscreen:
        // Without a realized GdkWindow the state cannot be read, so the item then always asks for
        // full screen.
        if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
            gtk_window_unfullscreen(gtk_window);
        else
            gtk_window_fullscreen(gtk_window);
        break;
    case StandardItem::minimize:
        gtk_window_iconify(gtk_window);
        break;
    case StandardItem::zoom:
        if (gtk_window_is_maximized(gtk_window))
            gtk_window_unmaximize(gtk_window);
        else
            gtk_window_maximize(gtk_window);
        break;
    default:
        break;
    }
}

} // namespace

// Only windows without a bar get one, so calling this again stores the new model and handler, but
// bars already built keep their old items.
Result<void> GtkShellImpl::set_app_menu(MenuModel menu, MenuHandler handler) {
    if (!on_main_thread())
        return make_error("the menu is set on the main thread only");
    if (menu.empty())
        return make_error("the menu has no submenu");
    menu_ = std::move(menu);
    menu_handler_ = std::move(handler);
    // F10 would open the menu bar instead of reaching the terminal (programs there use it).
    g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", nullptr);
    for (auto &[label, window] : windows_) {
        if (window->menu_bar == nullptr)
            add_menu_bar(*window);
    }
    return {};
}

void GtkShellImpl::add_menu_bar(Window &window) {
    // The settings window, and any window with no box to pack into, get no bar.
    if (window.label == kSettingsWindowLabel || window.box == nullptr)
        return;
    GtkWidget *bar = gtk_menu_bar_new();
    for (const auto &submenu : menu_) {
        GtkWidget *top = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget *items = gtk_menu_new();
        bool separator_due = false;
        bool any = false;
        for (const auto &entry : submenu.items) {
            if (entry.kind == MenuItem::Kind::separator) {
                // A separator is only remembered, and only after an item has been shown, so
                // leading, repeated and trailing separators never reach the menu: items [sep, Cut,
                // sep, sep, Copy, sep] give Cut, one separator, Copy.
                separator_due = any;
                continue;
            }
            GtkWidget *item = nullptr;
            if (entry.kind == MenuItem::Kind::action) {
                item = labelled_item(entry.title, entry.accelerator);
            } else if (const char *title = standard_title(entry.standard)) {
                item = labelled_item(entry.title.empty() ? title : entry.title, "");
            }
            // Standard kinds with no title here are dropped and leave any pending separator
            // pending.
            if (item == nullptr)
                continue;
            if (separator_due)
                gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
            separator_due = false;
            any = true;
            // Action items carry their id as the widget name; standard items get an empty name.
            gtk_widget_set_name(item, entry.kind == MenuItem::Kind::action ? entry.id.c_str() : "");
            auto *target = new ItemTarget{&window, entry.id, entry.standard};
            bool is_action = entry.kind == MenuItem::Kind::action;
            // The unary plus turns the captureless lambda into a plain C function pointer; guarded
            // keeps a throw from the menu handler or run_standard out of GTK's emission.
            g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem *, gpointer data) {
                                      guarded("menu item", [&] {
                                          auto *picked = static_cast<ItemTarget *>(data);
                                          GtkShellImpl *shell = picked->window->shell;
                                          if (!picked->id.empty()) {
                                              if (shell->menu_handler_)
                                                  shell->menu_handler_(*shell, picked->id);
                                          } else {
                                              run_standard(*picked->window, picked->standard);
                                          }
                                      });
                                  }),
                                  target, free_target, GConnectFlags(0));
            // The handler treats an empty id as a standard item, so clearing it here makes a
            // standard entry run run_standard even when the model gave it an id.
            if (!is_action)
                target->id.clear();
            gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    // Packed without expand or fill, so the bar takes only its natural size in the box.
    gtk_box_pack_start(GTK_BOX(window.box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    // Recording the bar is what later set_app_menu calls check to skip this window.
    window.menu_bar = bar;
}

void GtkShellImpl::set_key_monitor(KeyMonitor monitor) {
    // The GDK handler is installed once, with the first monitor; later calls only replace the
    // monitor it reads.
    bool first = !key_monitor_;
    key_monitor_ = std::move(monitor);
    if (first)
        gdk_event_handler_set(&GtkShellImpl::on_key_event, this, nullptr);
}

// Every event of the display passes here first; key presses the monitor takes go no further.
void GtkShellImpl::on_key_event(GdkEvent *event, gpointer data) {
    auto *shell = static_cast<GtkShellImpl *>(data);
    // Only key presses are offered to the monitor; releases and every other event go straight on
    // to GTK.
    if (event->type == GDK_KEY_PRESS && shell->key_monitor_) {
        const GdkEventKey &key = event->key;
        KeyPress press;
        press.keyval = key.keyval;
        press.shift = (key.state & GDK_SHIFT_MASK) != 0;
        press.control = (key.state & GDK_CONTROL_MASK) != 0;
        press.alt = (key.state & GDK_MOD1_MASK) != 0;
        press.super = (key.state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) != 0;
        press.caps_lock = (key.state & GDK_LOCK_MASK) != 0;
        // A monitor that throws counts as not taking the key, so the press still reaches GTK.
        bool swallowed =
            guarded("key monitor", false, [&] { return shell->key_monitor_(*shell, press); });
        if (swallowed)
            return;
    }
    // This handler stands in place of GTK's own, so each event not taken must be handed on here or
    // GTK never sees it.
    gtk_main_do_event(event);
}

Result<bool> GtkShellImpl::window_has_focus(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return make_error("window not found: " + std::string(label));
    // An unknown label is an error, not a false answer.
    return gtk_window_is_active(GTK_WINDOW(it->second->gtk_window)) != FALSE;
}

void GtkShellImpl::update_activation() {
    // The application counts as active while any of its windows is active, and the handler runs
    // only when that answer changes: focus moving between two of its own windows reports nothing.
    bool active = false;
    for (const auto &[label, window] : windows_)
        active = active || gtk_window_is_active(GTK_WINDOW(window->gtk_window));
    if (active == app_active_)
        return;
    app_active_ = active;
    if (activation_handler_)
        activation_handler_(*this, active);
}

// True while any window other than the settings window remains.
bool GtkShellImpl::main_window_left() const {
    for (const auto &[label, window] : windows_) {
        if (label != kSettingsWindowLabel)
            return true;
    }
    return false;
}

} // namespace pendra::platform::gtk::detail
