// A browser that could not be started for a product's address is told to the
// user in one box with the address, from the window's event loop, so the
// session stays as it is and the page can still be opened by hand.
#pragma once

void ReportBrowserFailures();
