// What the main window shows about a product: whether its firmware allows a
// session, its name in messages, and the mark in front of its memo.
#pragma once

// nullptr when the product's protocol version allows a session; otherwise the
// text to show. The text lives in one buffer that the next call overwrites.
const char* CheckFirmware(int index);

// The product's model text. `index` must name a record below ProductCount.
const char* GetProductName(int index);

// Writes "* " (memo flag exactly 1, or a session accepted) or "" into `buffer`
// (at least 3 bytes). `index` must name a record below ProductCount.
void GetProductMark(int index, char* buffer);
