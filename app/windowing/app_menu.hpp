// The application menu, the Ctrl+Tab key monitor, and where a menu action goes: the native
// side never performs an action itself, it picks a window and sends it the id as the event
// `menu-action`, whose workspace shell runs it. Everything here runs on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace pendra::windowing {

inline constexpr std::string_view kMenuActionEvent = "menu-action";

// Whose key texts the menu shows: the Mac's Command chords, or the chords the page binds on
// every other platform.
enum class MenuPlatform { mac, other };
#ifdef __APPLE__
inline constexpr MenuPlatform kThisMenuPlatform = MenuPlatform::mac;
#else
inline constexpr MenuPlatform kThisMenuPlatform = MenuPlatform::other;
#endif

// The page's default key table (ui/common/keybindings/defaultChords.json): rows of action id,
// Mac chord, chord elsewhere.
std::string_view default_chords_document();

// The five submenus "pendra", "File", "Edit", "View" and "Window" with their items. Off the Mac
// each item's key text is the page's default chord of its action, written with the menu's key
// names (Left rather than ArrowLeft); "quit_app" has no chord there and shows none.
platform::MenuModel build_app_menu(MenuPlatform platform = kThisMenuPlatform);

// "next_tab" for Ctrl+Tab, "prev_tab" for Ctrl+Shift+Tab; none for every other key press
// (Alt or Super held with them too, Tab alone, Shift+Tab). Caps Lock is not looked at.
std::optional<std::string_view> ctrl_tab_action(const platform::KeyPress &key);

// The key monitor: hands Ctrl+Tab and Ctrl+Shift+Tab to handle_menu_action and swallows them,
// so no page sees them; lets every other key press through.
bool ctrl_tab_monitor(platform::Shell &shell, const platform::KeyPress &key);

// The windows as routing sees them: labels in a stable order (creation order or by label),
// and a focus query that may fail (a failure counts as not focused).
struct WindowList {
    std::function<std::vector<std::string>()> labels;
    std::function<Result<bool>(std::string_view label)> has_focus;
};
WindowList shell_windows(const platform::Shell &shell);

// The main window with the focus; none when no main window has it.
std::optional<std::string> focused_main_window(const WindowList &windows);
// The focused main window, else the first main window; none when no main window is open.
std::optional<std::string> find_focused_main_window(const WindowList &windows);
// The window any other action goes to: the focused window (the settings window included), else
// the first window; none without windows.
std::optional<std::string> find_action_window(const WindowList &windows);

void emit_menu_action(platform::Shell &shell, std::string_view label, std::string_view id);

// The main window made for "new_window" when no main window is there to open one.
WindowOptions native_main_window_options(long long now_ms);

// quit_app: sent to the focused main window; with no main window focused or open the
// application ends with status 0.
// new_window: sent to find_focused_main_window's window, else a main window is made natively.
// Any other id: sent to the window find_action_window picks; nothing without windows.
void handle_menu_action(platform::Shell &shell, const WindowList &windows, std::string_view id);
void handle_menu_action(platform::Shell &shell, std::string_view id);

} // namespace pendra::windowing
