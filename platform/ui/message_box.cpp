/*
 * Routes every message box through one process-wide presenter, copied under a mutex and then
 * called without holding it. With no presenter installed, the text goes to standard error and the
 * answer is IDOK. HeldMessageBoxes forms a per-thread stack through `outer_`. While one is live on
 * a thread, OK boxes asked for on that thread are queued, and they are re-issued when the holder
 * is destroyed. RecordingMessageBoxes swaps itself in as presenter and puts the previous presenter
 * back when it ends.
 */
#include "platform/ui/message_box.h"

#include <cstdio>
#include <utility>

namespace os {

namespace {

std::mutex presenterMutex;
MessageBoxPresenter presenter;
std::string appName = "Tivesta";
// Innermost live HeldMessageBoxes on this thread, nullptr when none; each holder reaches the one
// it replaced through `outer_`.
thread_local HeldMessageBoxes* heldOnThisThread = nullptr;

}  // namespace

int AfxMessageBox(const char* text, UINT type) {
  MessageBoxPresenter current;
  MessageBoxRequest request{text ? text : "", {}, type};
  // Only plain OK boxes are held, because a Yes/No question needs a real answer. A held request
  // has no caption yet; it gets one when it is re-issued.
  if (heldOnThisThread != nullptr && (type & MB_TYPEMASK) == MB_OK) {
    heldOnThisThread->held_.push_back(request);
    return IDOK;
  }
  {
    // The presenter is copied out so the lock is released before the box is shown. A presenter
    // that waits for a person, or calls SetMessageBoxPresenter or AfxSetAppName, then does not
    // block on presenterMutex.
    std::lock_guard lock(presenterMutex);
    current = presenter;
    request.caption = appName;
  }
  if (!current) {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return IDOK;
  }
  return current(request);
}

int AfxMessageBox(const std::string& text, UINT type) {
  return AfxMessageBox(text.c_str(), type);
}

// Pushes this holder: `heldOnThisThread` now points here, and the previous holder is kept in
// `outer_`.
HeldMessageBoxes::HeldMessageBoxes() : outer_(std::exchange(heldOnThisThread, this)) {}

HeldMessageBoxes::~HeldMessageBoxes() {
  // Restored before replaying, so the replayed boxes do not land in this same `held_` while it is
  // being iterated. If an outer holder exists, it holds them again.
  heldOnThisThread = outer_;
  for (const MessageBoxRequest& request : held_) AfxMessageBox(request.text, request.type);
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter next) {
  std::lock_guard lock(presenterMutex);
  return std::exchange(presenter, std::move(next));
}

const char* AfxGetAppName() {
  std::lock_guard lock(presenterMutex);
  return appName.c_str();
}

void AfxSetAppName(const char* name) {
  std::lock_guard lock(presenterMutex);
  appName = name ? name : "";
}

RecordingMessageBoxes::RecordingMessageBoxes(int answer) {
  // The lambda captures `this`, so the recorder must outlive every call through it; the destructor
  // puts the previous presenter back. Its own mutex guards `shown_` because presenters run without
  // presenterMutex.
  previous_ = SetMessageBoxPresenter([this, answer](const MessageBoxRequest& request) {
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    return answer;
  });
}

RecordingMessageBoxes::~RecordingMessageBoxes() {
  SetMessageBoxPresenter(std::move(previous_));
}

// Returns a copy, so callers can inspect it while other threads keep recording.
std::vector<MessageBoxRequest> RecordingMessageBoxes::Shown() {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::string> RecordingMessageBoxes::Texts() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& r : shown_) texts.push_back(r.text);
  return texts;
}

void RecordingMessageBoxes::Clear() {
  std::lock_guard lock(mutex_);
  shown_.clear();
}

}  // namespace os
