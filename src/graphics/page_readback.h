// Reading a page entry's image back from its texture page into a platform
// bitmap of its own, shared by duplicated sprites and backgrounds.
#pragma once

class TBitmap;
struct TPageEntry;

// Truncated target / source width, at least 1 (a page stored larger than
// drawn would give 0); 1 for an empty source side.
int GR_PageEntryScale(const TPageEntry& entry);
// Fills `out` (32-bit) with the entry's frame at 1 / `scale` of its bounding
// size, transparent black around the page rectangle, which lies at its
// target offset / `scale`. False when the entry has an empty source side,
// its page is missing or nothing could be read.
bool GR_ReadPageEntry(const TPageEntry& entry, int scale, TBitmap* out);
