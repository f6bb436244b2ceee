// What the window tests share: a QApplication on Qt's offscreen platform (made
// once per test process), the program's resources, and a way to look into a
// modal dialog while it runs.
#pragma once

#include <sched.h>

#include <QApplication>
#include <QDialog>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

#include "gtest/gtest.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_dialog.h"

namespace uitest {

// Lets Qt handle what is queued (posted messages, worker calls, repaints).
void ProcessEvents();

// Lets the window run until `done` holds or `limit` has passed; false then.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit);

// Runs `body` on `dialog` once it is initialised and shown, then ends it with
// `result`; returns what DoModal returned. Other dialogs opened meanwhile
// (nested ones) go through `nested` when given, else they are ended with IDOK.
int RunModal(os::CDialog& dialog, const std::function<void(os::CDialog&)>& body,
             int result = os::IDOK,
             std::function<std::optional<int>(os::CDialog&)> nested = nullptr);

// Puts the test process in a network namespace of its own, so the
// single-instance lock of one test never meets another's. False when the
// process may not (the caller skips).
bool EnterOwnNetworkNamespace();

}  // namespace uitest
