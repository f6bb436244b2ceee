// Modal message boxes. Every box has an OK button (or Yes and No for
// MB_YESNO) and the program's name as its caption; the type chooses the icon. Where a box is shown
// is up to the presenter: the window library installs one that shows a real dialog (from any
// thread, carried out on the GUI thread); tests install a recorder.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"

namespace os {

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  UINT type;
};

using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;

// Shows `text` in a modal box with the program's name as caption; returns the
// button pressed (IDOK for an OK box, IDYES or IDNO for a question). Without a presenter the text
// goes to standard error and the answer is IDOK.
int AfxMessageBox(const char* text, UINT type = MB_OK);
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

// While one lives, an OK box asked for on its thread is held (answered IDOK at
// once) and shown when it ends. A worker that holds a lock the GUI thread may
// wait on cannot wait for the user meanwhile. Questions are not held.
class HeldMessageBoxes {
 public:
  HeldMessageBoxes();
  ~HeldMessageBoxes();
  HeldMessageBoxes(const HeldMessageBoxes&) = delete;
  HeldMessageBoxes& operator=(const HeldMessageBoxes&) = delete;

 private:
  friend int AfxMessageBox(const char* text, UINT type);
  std::vector<MessageBoxRequest> held_;
  HeldMessageBoxes* outer_;
};

// Replaces the presenter; returns the previous one.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The program's name: the caption of every box.
const char* AfxGetAppName();
void AfxSetAppName(const char* name);

// Records every box shown while it lives and answers each with `answer`.
class RecordingMessageBoxes {
 public:
  explicit RecordingMessageBoxes(int answer = IDOK);
  ~RecordingMessageBoxes();
  RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
  RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

  std::vector<MessageBoxRequest> Shown();
  std::vector<std::string> Texts();
  void Clear();

 private:
  std::mutex mutex_;
  std::vector<MessageBoxRequest> shown_;
  MessageBoxPresenter previous_;
};

}  // namespace os
