#include "ui/main/browser_failure.h"

#include <string>

#include "platform/kernel/browser_launch.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/message_box.h"
#include "ui/main/main_texts.h"

void ReportBrowserFailures() {
  // The launch is watched on a worker; the box waits for nobody there.
  os::SetBrowserFailureHandler([](const std::string& url, const std::string& reason) {
    const std::string text = kBrowserFailedStart + reason + kBrowserFailedEnd + url;
    os::PostToGuiThread([text] { os::AfxMessageBox(text, os::MB_OK | os::MB_ICONWARNING); });
  });
}
