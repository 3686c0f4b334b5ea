/*
 * Builds the application's five menus and sends menu actions and Ctrl+Tab on to a window.
 * build_app_menu takes key texts either from its own Mac strings or from the page's chord table,
 * which is parsed once into a static map and shortened by menu_key_text. Routing never runs an
 * action itself: handle_menu_action picks a window through a WindowList, whose labels and focus
 * answers come from the shell or from a test, and emits the id as a menu-action event. Only
 * quit_app with no focused main window and new_window with no main window act natively, by ending
 * the process or creating a window.
 */
#include "windowing/app_menu.hpp"

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

namespace pendra::windowing {
namespace {

using platform::MenuItem;
using platform::StandardItem;

// An action item fills the unused standard field with about; its Kind is what marks it as an
// action.
MenuItem action_item(std::string id, std::string title, std::string accelerator) {
    return {MenuItem::Kind::action, std::move(id), std::move(title), std::move(accelerator),
            StandardItem::about};
}
MenuItem standard(StandardItem kind, std::string title = "") {
    return {MenuItem::Kind::standard, "", std::move(title), "", kind};
}
MenuItem separator() {
    return {MenuItem::Kind::separator, "", "", "", StandardItem::about};
}

// The chord of every action off the Mac, read once from the page's table; an action without a
// row (quit_app) has no chord there.
const std::map<std::string, std::string> &other_chords() {
    // Parsed on first call inside a static initializer. A document that does not parse as an array
    // gives an empty map, and then no item off the Mac shows a key text. Rows other than three
    // elements with a string first and third are skipped, the Mac column is ignored, and for a
    // repeated id the later row wins.
    static const std::map<std::string, std::string> chords = [] {
        std::map<std::string, std::string> by_id;
        auto rows = nlohmann::json::parse(default_chords_document(), nullptr, false);
        if (!rows.is_array())
            return by_id;
        for (const auto &row : rows) {
            if (row.is_array() && row.size() == 3 && row[0].is_string() && row[2].is_string())
                by_id[row[0].get<std::string>()] = row[2].get<std::string>();
        }
        return by_id;
    }();
    return chords;
}

// The page names arrow keys as the DOM does; the menu writes them short.
std::string menu_key_text(std::string chord) {
    static constexpr std::string_view kArrow = "Arrow";
    // Only the last "Arrow" is removed, and only when it starts the chord or follows a '+':
    // "Ctrl+Alt+ArrowLeft" becomes "Ctrl+Alt+Left".
    if (auto at = chord.rfind(kArrow); at != std::string::npos && (at == 0 || chord[at - 1] == '+'))
        chord.erase(at, kArrow.size());
    return chord;
}

} // namespace

platform::MenuModel build_app_menu(MenuPlatform platform) {
    // The Mac texts are the menu's own (Ctrl+Tab there is caught by the key monitor); elsewhere
    // every text is the chord the page binds to the same action.
    auto action = [platform](std::string id, std::string title, std::string mac_text) {
        // On the Mac the text written in build_app_menu is used as it stands and the table is
        // never read.
        if (platform == MenuPlatform::mac)
            return action_item(std::move(id), std::move(title), std::move(mac_text));
        const auto &chords = other_chords();
        auto chord = chords.find(id);
        // An id with no row in the table, such as quit_app, gets an empty key text.
        std::string text = chord == chords.end() ? "" : menu_key_text(chord->second);
        return action_item(std::move(id), std::move(title), std::move(text));
    };
    // One item stands in File and Window: both deliver the same id.
    MenuItem new_tab = action("new_tab", "New Tab", "Cmd+T");
    return {
        {"pendra",
         {standard(StandardItem::about, "About pendra"), separator(),
          action("toggle_settings", "Settings…", "Cmd+,"), separator(),
          standard(StandardItem::services), separator(), standard(StandardItem::hide),
          standard(StandardItem::hide_others), standard(StandardItem::show_all), separator(),
          action("quit_app", "Quit pendra", "Cmd+Q")}},
        {"File",
         {action("new_window", "New Window", "Cmd+N"), new_tab,
          action("reopen_tab", "Reopen Closed Tab", "Cmd+Shift+T"), separator(),
          action("close_tab", "Close Tab", "Cmd+W"),
          action("close_window", "Close Window", "Cmd+Shift+W")}},
        {"Edit",
         {standard(StandardItem::undo), standard(StandardItem::redo), separator(),
          standard(StandardItem::cut), standard(StandardItem::copy), standard(StandardItem::paste),
          standard(StandardItem::select_all)}},
        {"View",
         {action("search", "Find…", "Cmd+F"), separator(),
          action("toggle_ai", "Toggle AI Panel", "Cmd+I"),
          action("toggle_summary", "Toggle Summary", "Cmd+Shift+S"), separator(),
          action("clear_screen", "Clear Screen", "Cmd+K"), separator(),
          standard(StandardItem::fullscreen)}},
        {"Window",
         {new_tab, action("duplicate_tab", "Duplicate Tab", "Cmd+Shift+N"), separator(),
          action("split_vertical", "Split Vertically", "Cmd+D"),
          action("split_horizontal", "Split Horizontally", "Cmd+Shift+D"), separator(),
          action("focus_pane_left", "Focus Pane Left", "Cmd+Alt+Left"),
          action("focus_pane_right", "Focus Pane Right", "Cmd+Alt+Right"),
          action("focus_pane_up", "Focus Pane Up", "Cmd+Alt+Up"),
          action("focus_pane_down", "Focus Pane Down", "Cmd+Alt+Down"), separator(),
          action("next_tab", "Next Tab", "Ctrl+Tab"),
          action("prev_tab", "Previous Tab", "Ctrl+Shift+Tab"), separator(),
          standard(StandardItem::minimize), standard(StandardItem::zoom)}},
    };
}

std::optional<std::string_view> ctrl_tab_action(const platform::KeyPress &key) {
    // Three keyvals count as Tab: the plain key, the left tab that X reports for Shift+Tab, and
    // the keypad tab.
    bool tab = key.keyval == platform::kKeyTab || key.keyval == platform::kKeyLeftTab ||
               key.keyval == platform::kKeyPadTab;
    // Shift is not a reason to refuse; it only chooses the direction below, and Caps Lock is never
    // read.
    if (!tab || !key.control || key.alt || key.super)
        return std::nullopt;
    return key.shift ? std::string_view("prev_tab") : std::string_view("next_tab");
}

bool ctrl_tab_monitor(platform::Shell &shell, const platform::KeyPress &key) {
    auto id = ctrl_tab_action(key);
    if (!id)
        return false;
    handle_menu_action(shell, *id);
    return true;
}

WindowList shell_windows(const platform::Shell &shell) {
    // Both lambdas hold the shell by reference, so the list must not outlive that shell.
    return {[&shell] { return shell.window_labels(); },
            [&shell](std::string_view label) { return shell.window_has_focus(label); }};
}

namespace {
bool focused(const WindowList &windows, const std::string &label) {
    // A failed query and a false answer both count as not focused.
    auto answer = windows.has_focus(label);
    return answer && *answer;
}
} // namespace

std::optional<std::string> focused_main_window(const WindowList &windows) {
    for (const auto &label : windows.labels()) {
        // The settings window is skipped even when it has the focus.
        if (label != platform::kSettingsWindowLabel && focused(windows, label))
            return label;
    }
    return std::nullopt;
}

std::optional<std::string> find_focused_main_window(const WindowList &windows) {
    if (auto window = focused_main_window(windows))
        return window;
    // With no focused main window, the first non-settings label in the list's order is chosen.
    for (const auto &label : windows.labels()) {
        if (label != platform::kSettingsWindowLabel)
            return label;
    }
    return std::nullopt;
}

std::optional<std::string> find_action_window(const WindowList &windows) {
    for (const auto &label : windows.labels()) {
        // Unlike the main-window searches, this one accepts the settings window.
        if (focused(windows, label))
            return label;
    }
    auto labels = windows.labels();
    if (labels.empty())
        return std::nullopt;
    return labels.front();
}

void emit_menu_action(platform::Shell &shell, std::string_view label, std::string_view id) {
    shell.emit(label, kMenuActionEvent, platform::Json(std::string(id)));
}

WindowOptions native_main_window_options(long long now_ms) {
    WindowOptions options;
    // A negative clock value is clamped: -5 gives "main-0", and 1700000000123 gives
    // "main-1700000000123".
    options.label = "main-" + std::to_string(now_ms < 0 ? 0 : now_ms);
    options.url = "index.html";
    options.title = "pendra";
    options.width = 960;
    options.height = 640;
    options.transparent = true;
    options.hidden_title = true;
    options.title_bar_overlay = true;
    return options;
}

void handle_menu_action(platform::Shell &shell, const WindowList &windows, std::string_view id) {
    if (id == "quit_app") {
        // Only a main window in front takes the request (its shell asks about running work
        // first). Without one the application ends: there is no windowless application here.
        if (auto window = focused_main_window(windows))
            emit_menu_action(shell, *window, id);
        else
            shell.exit(0);
        return;
    }
    if (id == "new_window") {
        if (auto window = find_focused_main_window(windows)) {
            emit_menu_action(shell, *window, id);
        } else {
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            (void)shell.create_window(native_main_window_options(now.count()));
        }
        return;
    }
    if (auto window = find_action_window(windows))
        emit_menu_action(shell, *window, id);
}

void handle_menu_action(platform::Shell &shell, std::string_view id) {
    handle_menu_action(shell, shell_windows(shell), id);
}

} // namespace pendra::windowing
