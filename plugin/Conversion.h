// Conversions shared by the plug-in service: request and answer texts between UTF-8 and the
// program's code page, and Base64 settings into bytes. No state; safe from any thread.
#pragma once

// Convert a zero-terminated text between UTF-8 and the program's code page (itself UTF-8: each
// byte that does not start a well-formed sequence becomes "?"). The result is the number of
// bytes the converted text takes with its terminator, written to `out`; when that exceeds
// `capacity` (or the text or `out` is null) nothing is written and the result is -1.
int Utf8ToAnsi(const char* text, char* out, int capacity);
int AnsiToUtf8(const char* text, char* out, int capacity);

// Decodes Base64 text, skipping every character outside the alphabet ("=" and line breaks
// included). `size` is in/out: the capacity of `out` in, the total decoded byte count out, also
// when the output was too small, so that a caller learns the size it needs. Decoding ends at
// `length` or at a zero byte where a group of four would start. True exactly when every byte was
// written; false also for a null text or size. A null `out` counts as too small.
bool Base64ToBytes(const char* text, int length, unsigned char* out, int* size);

// The value of one Base64 character (0 to 63), -1 for every other character.
int Base64CharValue(char c);
