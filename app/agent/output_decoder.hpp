// Turns the bytes an agent prints, read in chunks, into text for the page. A character that a
// read cuts in two is held back and sent whole with the next chunk, so the live view shows what
// the transcript holds; bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace pendra::agents {

class OutputDecoder {
  public:
    // The text of pending bytes and this chunk, without a character left incomplete at its end.
    std::string decode(std::string_view chunk);
    // What is still held back, as text (U+FFFD for the cut character): the output ended.
    std::string finish();

  private:
    std::string pending_;
};

// How many bytes at the end of the bytes start a character that the next bytes could complete
// (0 to 3).
std::size_t incomplete_tail_length(std::string_view bytes);

} // namespace pendra::agents
