/*
 * Keeps one stop token per thread; ScopedStopToken swaps in a new token and puts back the previous
 * one on destruction, so scopes nest.
 */
#include "platform/kernel/cancellation.h"

#include <utility>

namespace os {

namespace {
// Starts empty, so a thread that never entered a scope is never cancelled.
thread_local std::stop_token currentToken;
}  // namespace

std::stop_token CurrentStopToken() {
  return currentToken;
}

ScopedStopToken::ScopedStopToken(std::stop_token token)
    : previous_(std::exchange(currentToken, std::move(token))) {}

ScopedStopToken::~ScopedStopToken() {
  currentToken = std::move(previous_);
}

}  // namespace os
