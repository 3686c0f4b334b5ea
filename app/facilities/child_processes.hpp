// Programs the pages start through the shell facility, by the id spawn gave them. Each child
// runs in a process group of its own, so kill ends whatever it started as well; it gets
// SIGTERM when the application ends (PR_SET_PDEATHSIG), so no keep-awake outlives it.
// Output and the end of the child are reported on the caller's channel, in this order:
//   {event: "stdout" | "stderr", payload: <one line, without its line feed>}
//   {event: "terminated", payload: {code: <exit status or null>, signal: <number or null>}}
// or {event: "error", payload: <text>} when the output cannot be read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ipc/channel.hpp"

namespace pendra::facilities {

class ChildProcesses {
  public:
    // Starts program (a path, or a name looked up in PATH) with args. Must be called on a
    // thread that lives as long as the process (the main thread): the child's end-of-parent
    // signal is tied to the thread that started it.
    Result<std::uint64_t> spawn(const std::string& program, const std::vector<std::string>& args,
                                std::shared_ptr<ipc::ChannelSender> events);
    // Ends a child this object started, and everything in its process group.
    Result<void> kill(std::uint64_t id);
    // Whether the child has ended (and been waited for).
    bool ended(std::uint64_t id) const;

  private:
    struct Child {
        int pid = 0;
        bool ended = false;
    };
    void watch(std::uint64_t id, int pid, int out, int err, std::shared_ptr<ipc::ChannelSender> events);

    mutable std::mutex lock_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Child> children_;
};

} // namespace pendra::facilities
