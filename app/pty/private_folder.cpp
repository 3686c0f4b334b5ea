/*
 * Creates and checks per-user folders and writes files into them without following symbolic links.
 * not_private is the one check shared by the base folder and each session folder: the entry must
 * be a real folder, owned by the effective user, with no group or other permission bits.
 * make_private_folder accepts an existing folder, so repeated calls succeed, but only after that
 * check passes.
 */
#include "pty/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/os_error.hpp"
#include "pty/pseudo_terminal.hpp"

namespace pendra::pty {
namespace fs = std::filesystem;

namespace {

std::string octal_mode(mode_t mode) {
    char text[8];
    // Keeps the permission bits plus the setuid, setgid and sticky bits, printed as four octal
    // digits. For example, a folder with mode 040755 prints as 0755.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a path is not a private folder of this user, or nothing when it is one.
std::optional<std::string> not_private(const fs::path &path) {
    struct stat info {};
    // lstat is used instead of stat so a link in the folder's place is reported as a link, not
    // judged by its target.
    if (::lstat(path.c_str(), &info) != 0) return os_error_text(errno);
    if (S_ISLNK(info.st_mode)) return path.string() + " is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return path.string() + " is not a folder";
    if (info.st_uid != ::geteuid()) {
        return path.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    // Any group or other bit fails the check, so 0750 and 0701 are refused just like 0777.
    if ((info.st_mode & 077) != 0) {
        return path.string() + " is open to other users (mode " + octal_mode(info.st_mode) + ")";
    }
    return std::nullopt;
}

bool absolute(const std::optional<std::string> &path) {
    return path && !path->empty() && (*path)[0] == '/';
}

} // namespace

Result<fs::path> make_private_folder(const fs::path &parent, std::string_view name) {
    fs::path folder = parent / fs::path(name);
    // EEXIST is accepted because not_private decides whether the existing entry may be used. The
    // umask can only remove bits from 0700, so a new folder stays private.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return make_error(os_error_text(errno));
    }
    if (auto cause = not_private(folder)) return make_error(*cause);
    return folder;
}

Result<fs::path> private_base_folder(const std::optional<std::string> &runtime_dir,
                                     const std::optional<std::string> &temp_dir) {
    // The runtime folder itself has to pass the check before anything is made inside it; otherwise
    // the temporary folder is used instead.
    if (absolute(runtime_dir) && !not_private(fs::path(*runtime_dir))) {
        return make_private_folder(fs::path(*runtime_dir), "pendra");
    }
    fs::path temp = absolute(temp_dir) ? fs::path(*temp_dir) : fs::path("/tmp");
    return make_private_folder(temp, "pendra-" + std::to_string(::geteuid()));
}

Result<void> write_private_file(const fs::path &folder, std::string_view name,
                                std::string_view content) {
    // The file is opened relative to this folder descriptor, which was opened with O_NOFOLLOW. A
    // link swapped in for the folder's path afterwards therefore cannot redirect the file.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return make_error(os_error_text(errno));
    std::string file_name(name);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(dir.get(), file_name.c_str(), flags, 0600));
    // O_CREAT with O_EXCL fails with EEXIST for any existing entry, a dangling link included. The
    // entry is then unlinked and the create is tried once more; if that fails too, the error is
    // returned.
    if (!file.valid() && errno == EEXIST) {
        // unlinkat removes a link itself, never what it points to.
        if (::unlinkat(dir.get(), file_name.c_str(), 0) != 0)
            return make_error(os_error_text(errno));
        file.reset(::openat(dir.get(), file_name.c_str(), flags, 0600));
    }
    if (!file.valid()) return make_error(os_error_text(errno));
    std::size_t done = 0;
    // write may write fewer bytes than asked, so the loop continues until all of content is
    // written, and retries after a signal interruption.
    while (done < content.size()) {
        ssize_t wrote = ::write(file.get(), content.data() + done, content.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return make_error(os_error_text(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // release takes the descriptor out of UniqueFd so this close is the only one and its error can
    // be returned; some write errors are reported only at close.
    if (::close(file.release()) != 0) return make_error(os_error_text(errno));
    return ok();
}

void remove_folder_tree(const fs::path &folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace pendra::pty
