#include "core/signal_stack.hpp"
#include "agent/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_data_folder.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "core/whole_file.hpp"
#include "secrets/key_file.hpp"

namespace pendra::agents {

bool valid_workspace_id(std::string_view workspace_id) {
    if (workspace_id.empty() || workspace_id.size() > 128)
        return false;
    for (std::size_t at = 0; at < workspace_id.size();) {
        utf8::Step step = utf8::decode(workspace_id, at);
        if (!step.valid)
            return false;
        char32_t c = step.code_point;
        if (c != '_' && c != '-' && !utf8::is_alphanumeric(c))
            return false;
        at += step.length;
    }
    return true;
}

Result<std::filesystem::path> transcript_path(const std::filesystem::path &data_folder,
                                              std::string_view workspace_id) {
    if (!valid_workspace_id(workspace_id))
        return make_error("Invalid workspace id");
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    if (error)
        return make_error("Create transcripts dir error: " + os_error_text(error.value()));
    std::filesystem::path folder = data_folder / kTranscriptFolderName;
    // Transcripts hold whatever the agents printed (source, tokens pasted into a prompt), so
    // the folder and its files are the owner's alone.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST)
            return make_error("Create transcripts dir error: " + os_error_text(errno));
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0)
            return make_error("Create transcripts dir error: " + os_error_text(errno));
        if (!S_ISDIR(info.st_mode))
            return make_error("Create transcripts dir error: " + os_error_text(ENOTDIR));
        if ((info.st_mode & 077) != 0)
            ::chmod(folder.c_str(), 0700);
    }
    return folder / (std::string(workspace_id) + ".log");
}

Result<std::filesystem::path> transcript_path(std::string_view workspace_id) {
    if (!valid_workspace_id(workspace_id))
        return make_error("Invalid workspace id");
    auto folder = app_data_folder();
    if (!folder)
        return make_error("App data dir error: no home folder to keep application data in");
    return transcript_path(*folder, workspace_id);
}

namespace {

bool is_sealed(std::string_view bytes) {
    return bytes.starts_with(secrets::kSealedMagic);
}

// The trim rule, on content about to receive `incoming` more bytes.
void trim_for(std::string &content, std::size_t incoming) {
    if (content.size() + incoming <= kTranscriptCapBytes)
        return;
    std::size_t keep = std::min(content.size(), kTranscriptKeepBytes);
    std::string trimmed;
    trimmed.reserve(kTranscriptTrimMarker.size() + keep + incoming);
    trimmed.append(kTranscriptTrimMarker);
    trimmed.append(content, content.size() - keep, keep);
    content = std::move(trimmed);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// What is known of one transcript file. Appends, flushes and removal of the same path go
// through one entry, so they never interleave their reads and writes.
struct Entry {
    // Guards every field below and the plain file's reads and writes.
    std::mutex content_lock;
    // Held across a whole sealed write (seal, write, flush, rename) and taken before
    // content_lock, so writes of one file happen one at a time and in order.
    std::mutex write_lock;
    bool removed = false; // dropped from the registry: look the path up again
    bool sealed = false;  // `content` holds the whole opened transcript
    bool dirty = false;   // `content` is newer than the file
    std::filesystem::path path;
    std::string content;    // when sealed
    secrets::DataKey key{}; // when sealed
    std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();
};

class TranscriptWriter {
  public:
    void append(const std::filesystem::path &path, std::string_view bytes,
                const std::optional<secrets::DataKey> &key) {
        for (;;) {
            auto entry = entry_for(path);
            std::unique_lock guard(entry->content_lock);
            if (entry->removed)
                continue;
            entry->last_used = std::chrono::steady_clock::now();
            if (key && entry->sealed && entry->key != *key) {
                // A different key: what was kept under the old one goes to disk first, then
                // the file decides (it will not open under the new key and is left alone).
                guard.unlock();
                flush(*entry);
                guard.lock();
                if (entry->removed)
                    continue;
                entry->sealed = false;
                entry->content.clear();
            }
            if (key)
                append_sealed(*entry, path, bytes, *key);
            else
                append_plain(*entry, path, bytes);
            return;
        }
    }

    void flush(const std::filesystem::path &path) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard guard(registry_lock_);
            auto found = entries_.find(path);
            if (found == entries_.end())
                return;
            entry = found->second;
        }
        flush(*entry);
    }

    Result<void> remove(const std::filesystem::path &path) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard guard(registry_lock_);
            auto found = entries_.find(path);
            if (found != entries_.end()) {
                entry = found->second;
                entries_.erase(found);
            }
        }
        if (entry) {
            // Waits for a sealed write in flight, so it cannot bring the file back afterwards.
            std::lock_guard write_guard(entry->write_lock);
            std::lock_guard content_guard(entry->content_lock);
            entry->removed = true;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return make_error("Remove transcript error: " + os_error_text(errno));
        return ok();
    }

    // Seals every transcript with output still in memory; forgets entries idle for a while.
    void flush_all(bool forget_idle) {
        std::vector<std::shared_ptr<Entry>> all;
        {
            std::lock_guard guard(registry_lock_);
            for (auto &[path, entry] : entries_)
                all.push_back(entry);
        }
        for (auto &entry : all)
            flush(*entry);
        if (!forget_idle)
            return;
        auto now = std::chrono::steady_clock::now();
        std::lock_guard guard(registry_lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            Entry &entry = *it->second;
            // try_lock: an entry in use is not idle, and the registry lock is never held
            // while waiting for an entry.
            std::unique_lock content(entry.content_lock, std::try_to_lock);
            if (content && !entry.dirty && now - entry.last_used > kIdleForget) {
                entry.removed = true;
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

  private:
    // An entry with nothing unwritten is dropped after this long without use, so the memory
    // held per transcript ends with the agent that wrote it.
    static constexpr std::chrono::seconds kIdleForget{5};

    std::shared_ptr<Entry> entry_for(const std::filesystem::path &path) {
        std::lock_guard guard(registry_lock_);
        auto &slot = entries_[path];
        if (!slot) {
            slot = std::make_shared<Entry>();
            slot->path = path;
        }
        return slot;
    }

    void append_plain(Entry &entry, const std::filesystem::path &path, std::string_view bytes) {
        // A sealed transcript is never extended with plain bytes.
        if (entry.sealed)
            return;
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        struct stat info {};
        char head[4] = {};
        ssize_t got = ::pread(fd, head, sizeof head, 0);
        if (got == static_cast<ssize_t>(sizeof head) &&
            is_sealed(std::string_view(head, sizeof head))) {
            ::close(fd);
            return;
        }
        if (::fstat(fd, &info) == 0 &&
            static_cast<std::size_t>(info.st_size) + bytes.size() > kTranscriptCapBytes) {
            FileRead old = read_whole_file(path);
            if (old.error == 0) {
                trim_for(old.bytes, bytes.size());
                // Through a sibling and a rename, so a crash mid-trim leaves the old file.
                if (secrets::write_file_atomically(path, old.bytes)) {
                    ::close(fd);
                    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
                    if (fd < 0)
                        return;
                }
            }
        }
        write_all(fd, bytes);
        ::close(fd);
    }

    void append_sealed(Entry &entry, const std::filesystem::path &path, std::string_view bytes,
                       const secrets::DataKey &key) {
        if (!entry.sealed) {
            FileRead old = read_whole_file(path);
            if (old.error != 0 && old.error != ENOENT)
                return; // unreadable: left untouched, this chunk is skipped
            auto opened = secrets::open_sealed(key, old.bytes);
            if (!opened)
                return; // sealed under another key or damaged: left untouched
            entry.content = std::move(opened).value();
            entry.key = key;
            entry.sealed = true;
        }
        trim_for(entry.content, bytes.size());
        entry.content.append(bytes);
        entry.dirty = true;
        start_flusher();
    }

    static void flush(Entry &entry) {
        std::lock_guard write_guard(entry.write_lock);
        std::string snapshot;
        secrets::DataKey key{};
        {
            std::lock_guard guard(entry.content_lock);
            if (entry.removed || !entry.dirty)
                return;
            snapshot = entry.content;
            key = entry.key;
            entry.dirty = false;
        }
        // Sealed and written outside the content lock, so the agent's reader never waits on
        // the disk; write_lock keeps an older snapshot from landing after a newer one.
        auto sealed = secrets::seal(key, snapshot);
        if (sealed && secrets::write_file_atomically(entry.path, *sealed))
            return;
        // Kept for the next try; the file still holds the previous whole envelope.
        std::lock_guard guard(entry.content_lock);
        entry.dirty = true;
    }

    void start_flusher() {
        std::call_once(flusher_started_, [this] {
            threads::start_thread([this] {
                for (;;) {
                    std::this_thread::sleep_for(kSealedFlushInterval);
                    flush_all(true);
                }
            }).detach();
            // Output of the last interval reaches the disk on a normal exit as well.
            std::atexit([] { process_writer().flush_all(false); });
        });
    }

    std::mutex registry_lock_;
    std::map<std::filesystem::path, std::shared_ptr<Entry>> entries_;
    std::once_flag flusher_started_;

  public:
    static TranscriptWriter &process_writer() {
        // Never destroyed: reader threads may still append while the process exits.
        static auto *writer = new TranscriptWriter;
        return *writer;
    }
};

} // namespace

void append_transcript(const std::filesystem::path &path, std::string_view bytes,
                       const std::optional<secrets::DataKey> &key) {
    if (bytes.empty())
        return;
    TranscriptWriter::process_writer().append(path, bytes, key);
}

void flush_transcript(const std::filesystem::path &path) {
    TranscriptWriter::process_writer().flush(path);
}

Result<std::string>
read_transcript_text(const std::filesystem::path &path,
                     const std::function<Result<secrets::DataKey>()> &data_key) {
    flush_transcript(path);
    FileRead file = read_whole_file(path);
    if (file.error == ENOENT)
        return std::string();
    if (file.error != 0)
        return make_error("Read transcript error: " + os_error_text(file.error));
    if (!is_sealed(file.bytes))
        return utf8::decode_lossy(file.bytes);
    auto key = data_key();
    if (!key)
        return make_error("Read transcript error: " + key.error());
    auto opened = secrets::open_sealed(*key, file.bytes);
    if (!opened)
        return make_error("Decrypt transcript error: " + opened.error());
    return utf8::decode_lossy(*opened);
}

Result<void> remove_transcript(const std::filesystem::path &path) {
    return TranscriptWriter::process_writer().remove(path);
}

} // namespace pendra::agents
