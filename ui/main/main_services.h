// The window's calls into the layers below it are the session's (one set of
// calls for both faces).
#pragma once

#include "session/session_services.h"
