#include "fonts/monospace_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <memory>
#include <mutex>
#include <set>

namespace pendra::fonts {
namespace {

std::mutex cache_lock;
std::optional<std::vector<std::string>> cache;

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// A font a terminal can draw text in: not a colour font (an emoji font is fixed-width too) and
// holding the digits and the Latin letters.
bool draws_text(FcPattern* font) {
    FcBool color = FcFalse;
    if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) return false;
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || chars == nullptr) return true;
    for (FcChar32 c : {FcChar32{'0'}, FcChar32{'9'}, FcChar32{'A'}, FcChar32{'Z'}, FcChar32{'a'}, FcChar32{'z'}})
        if (!FcCharSetHasChar(chars, c)) return false;
    return true;
}

} // namespace

std::vector<std::string> list_monospace_families() {
    // fontconfig's own configuration, loaded once and kept for the process; listing from it is
    // safe on any thread.
    if (!FcInit()) return {};
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_COLOR, FC_CHARSET, nullptr));
    if (!pattern || !objects) return {};
    FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
    std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
    if (!fonts) return {};
    std::set<std::string> families;
    for (int i = 0; i < fonts->nfont; ++i) {
        if (!draws_text(fonts->fonts[i])) continue;
        FcChar8* family = nullptr;
        // A font may carry its family name in several languages; the first is the default one.
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr &&
            *family != '\0') {
            families.emplace(reinterpret_cast<const char*>(family));
        }
    }
    // std::set<std::string> orders byte-wise (char_traits compares as unsigned char).
    return {families.begin(), families.end()};
}

std::optional<std::vector<std::string>> monospace_families_if_cached() {
    std::lock_guard guard(cache_lock);
    return cache;
}

std::vector<std::string> cached_monospace_families() {
    if (auto cached = monospace_families_if_cached()) return *cached;
    // Computed without the lock: the warm-up and a command may both compute; the first to
    // finish fills the cache and the other answers its own, equal, list.
    auto families = list_monospace_families();
    std::lock_guard guard(cache_lock);
    if (!cache) cache = families;
    return families;
}

ipc::CommandRow list_monospace_fonts_row() {
    return ipc::command("list_monospace_fonts", ipc::Kind::async, "list of text", []() -> Result<ipc::Json> {
        ipc::Json list = ipc::Json::array();
        for (auto& family : cached_monospace_families()) list.push_back(std::move(family));
        return list;
    });
}

} // namespace pendra::fonts
