#include "agent/output_decoder.hpp"

#include "core/utf8.hpp"

namespace pendra::agents {

std::size_t incomplete_tail_length(std::string_view bytes) {
    // A UTF-8 character is at most four bytes, so only a lead byte among the last three can
    // start an incomplete one.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        std::size_t at = bytes.size() - back;
        auto byte = static_cast<unsigned char>(bytes[at]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        if (byte < 0xC2 || byte > 0xF4)
            return 0; // ASCII, or a byte no character starts with
        std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (needed <= back)
            return 0;
        // Incomplete only when what is there is a valid start: the decoder then takes exactly
        // these bytes as one (ill-formed) piece.
        utf8::Step step = utf8::decode(bytes, at);
        return !step.valid && step.length == back ? back : 0;
    }
    return 0;
}

std::string OutputDecoder::decode(std::string_view chunk) {
    std::string bytes;
    bytes.reserve(pending_.size() + chunk.size());
    bytes.append(pending_);
    bytes.append(chunk);
    std::size_t tail = incomplete_tail_length(bytes);
    pending_ = bytes.substr(bytes.size() - tail);
    bytes.resize(bytes.size() - tail);
    if (utf8::is_valid(bytes))
        return bytes;
    return utf8::decode_lossy(bytes);
}

std::string OutputDecoder::finish() {
    std::string text = utf8::decode_lossy(pending_);
    pending_.clear();
    return text;
}

} // namespace pendra::agents
