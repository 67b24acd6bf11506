// The key-present flag: one byte in "zvlog/inandout.zeva" under the per-user temporary folder,
// 1 while a key is present and 0 after a removal. Other programs of the workstation read it.
#pragma once

// Writes the flag's low byte, replacing the file's content. Fails silently.
void WriteKeyFlag(int flag);
// The flag byte; a missing file is created holding 0. 0 when the file cannot be read.
int ReadKeyFlag();
