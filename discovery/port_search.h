// Which adapters a discovery run still asks on. A run asks on every adapter
// for its first-answer window; a port that gets its address while the run
// goes on (a link-local claim that ends) is asked on for a window of its own
// from then on, within the same run: the products already listed, and the
// user's pick among them, stay as they are.
//
// The receiver thread reads these while the GUI thread opens a late window,
// so the run's end and a late window never cross: once the receiver has
// decided that its run ends unanswered, no late window is opened in it, and a
// late window opened first keeps the run going.
#pragma once

#include <cstdint>

// A run begins: no late windows yet.
void BeginPortSearch();
// Opens adapter `index`'s window from `now`. False when no run can take it
// (none runs, or it has ended): the caller starts a new run.
bool OpenLatePortSearch(int index, std::int64_t now);
// Whether a late window for adapter `index` is open at `now`.
bool LatePortSearchOpen(int index, std::int64_t now);
// The receiver's end of an unanswered run: true (and the run counts as
// ended) unless a late window is still open.
bool EndPortSearchUnlessOpen(std::int64_t now);
// No run searches any more (discovery stopped).
void EndPortSearch();
