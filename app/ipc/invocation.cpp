/*
 * Implements the one-shot answer: resolve and reject each move the answerer out before using it,
 * so a later call or the destructor finds it empty and does nothing.
 */
#include "ipc/invocation.hpp"

#include "core/excerpt.hpp"

namespace pendra::ipc {

Invocation::Invocation(std::string name, CallerInfo caller, Payload payload,
                       std::unique_ptr<Answerer> answerer, std::shared_ptr<ChannelBinder> channels,
                       platform::Shell* shell)
    : name_(std::move(name)), caller_(std::move(caller)), payload_(std::move(payload)),
      answerer_(std::move(answerer)), channels_(std::move(channels)), shell_(shell) {}

Invocation::~Invocation() {
    // An answerer still held here means no answer was given, so the page gets a rejection that
    // names the command.
    if (answerer_) answerer_->reject(Json(name_ + ": the command ended without an answer"));
}

void Invocation::resolve(Json value) {
    if (!answerer_) return;
    auto answerer = std::move(answerer_);
    answerer->resolve(std::move(value));
}

void Invocation::reject(std::string message) {
    if (!answerer_) return;
    auto answerer = std::move(answerer_);
    // Every error text leaves as well-formed, bounded text, whatever a command quoted into it.
    answerer->reject(Json(excerpt(message, kMaxErrorCharacters)));
}

} // namespace pendra::ipc
