// The message table shared by both libraries: error numbers and their texts.
#pragma once

namespace zbe {
// Text of an error number, or null when the table has none.
const char* message_text(int id);
// LoadString stand-in: copies at most size-1 characters and a NUL; answers the length.
int load_string(int id, char* buf, int size);
int message_count();
}  // namespace zbe
