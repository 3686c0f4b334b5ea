// Writes a document back to its file without ever leaving it half-written: the text goes to a
// fresh temporary file beside the target, which is flushed, given the target's permission bits
// and renamed over it; then the folder is flushed so the rename survives a crash.
#pragma once

#include "document.hpp"
#include "outcome.hpp"

namespace pendra::edit {

// `overwrite` saves even when the file changed on disk since it was opened or last saved.
Outcome<DocumentInfo> save_document(Document &doc, bool overwrite = false);

} // namespace pendra::edit
