// Engine message texts by error number (loaded only by the engine).
#include "zbe/messages.h"

#include <algorithm>
#include <cstring>

namespace zbe {
namespace {
struct Entry {
  int id;
  // Some texts carry a single %s for a detail such as a name. It is stored and handed out as it
  // stands; nothing here fills it in, so whoever formats the text must supply one string for those
  // rows and none for the others.
  const char* text;
};
// Rows must stay in ascending order of id, without duplicates, because message_text finds them by
// binary search. A new row goes in at its numeric place, as 8548 sits between 8540 and 8550; out
// of place, it could be missed. Gaps between numbers are fine. The table's length is computed from
// the array, so adding a row needs no other change here.
constexpr Entry kMessages[] = {
    {100, "ALIAS name has invalid characters"},
    {200, "ALIAS name duplicate"},
    {300, "ALIAS name length range error (1-63 LOCAL/1-10 CS)"},
    {400, "APPEND FROM field type mismatch between files"},
    {500, "APPEND FROM no matching fields in source file"},
    {550, "Bitmap reference required"},
    {560, "Blob reference required"},
    {600, "Database creation error"},
    {650, "Client/Server: Invalid Drive"},
    {656, "Client/Server: Local Drive"},
    {668, "Client/Server: Netware call failure"},
    {700, "DBF database format error"},
    {750, "DBF must be opened for EXCLUSIVE use"},
    {775, "Dialog in use"},
    {800, "INDEX DOZ index format error"},
    {900, "MEMO DOZ memo format error"},
    {960, "Invalid SysProp Value : %s"},
    {962, "Password required."},
    {1000, "Field addition attempt to existing database"},
    {1100, "Field extent exceeded"},
    {1200, "Field extent not defined"},
    {1300, "Field name characters invalid"},
    {1400, "Field name duplicated : %s"},
    {1500, "Field not found : %s."},
    {1600, "File creation error : %s."},
    {1700, "File or record lock error"},
    {1800, "File open error : %s."},
    {1900, "File open mode invalid"},
    {2000, "File opened for read only"},
    {2100, "File read error"},
    {2101, "File read error, index header : %s"},
    {2102, "File read error, index page"},
    {2103, "File read error, memo"},
    {2200, "File seek error"},
    {2300, "File seek error (zero length)"},
    {2400, "File unlock error"},
    {2500, "File write error"},
    {2600, "File write error (invalid record number)"},
    {2700, "Invalid child work area"},
    {2800, "Invalid data type specified during replacement"},
    {2900, "Invalid date"},
    {2950, "Invalid DOS file handle detected in lock attempt"},
    {2980, "Invalid memo block size"},
    {3000, "Invalid record length for WINDOWS"},
    {3100, "Invalid record number"},
    {3150, "Invalid address passed to ZBE function"},
    {3200, "Invalid work area"},
    {3300, "Locate expression not defined"},
    {3400, "Maximum files exceeded (MAX 250) in current task"},
    {3500, "Maximum tasks exceeded (24)"},
    {3600, "Memo field reference required"},
    {3700, "Memo maximum length (65518) exceeded"},
    {3800, "Memo memory allocation error"},
    {3900, "Memo write error"},
    {4000, "Memory allocation error (Zbe)"},
    {4100, "Memory allocation error (WINDOWS)"},
    {4200, "Memory deallocation error"},
    {4300, "Order close error"},
    {4400, "Order file read error"},
    {4500, "Order head read error"},
    {4600, "Order key block size error"},
    {4650, "Order key delete failure"},
    {4700, "Order key does not match expression"},
    {4750, "Order key insert failure"},
    {4800, "Order key length maximum exceeded"},
    {4900, "Order key pointer invalid"},
    {5000, "Order key skip error"},
    {5050, "Order key zero length : %s"},
    {5100, "Order keys block read error"},
    {5200, "Order keys in block exceeded"},
    {5300, "Order positioning error (bottom)"},
    {5400, "Order positioning error (top)"},
    {5500, "Order read error during key insertion"},
    {5600, "Order root block seek error"},
    {5700, "Order select area invalid"},
    {5800, "Order sort out of memory"},
    {5900, "DOZ DLL load error"},
    {6000, "DOZ DLL not found or incorrect version"},
    {6100, "DOZ type invalid"},
    {6200, "DOZ type mismatch"},
    {6215, "Scope low value must be <= high value"},
    {6223, "Tag name required"},
    {6230, "DOZ Unsupported function : %s"},
    {6240, "Waiting for lock. Press ENTER to retry."},
    {6250, "Write failure. Record locked."},
    {6300, "XBase expression alias name not found"},
    {6400, "XBase expression contains unsupported function"},
    {6500, "Xbase expression error: length"},
    {6600, "XBase expression error: number of parameters"},
    {6700, "XBase expression error: type"},
    {6800, "XBase expression evaluation error"},
    {6900, "XBase expression incomplete\n%s"},
    {7000, "XBase expression maximum parameters exceeded"},
    {7100, "XBase expression number of delimiters invalid : %s"},
    {7200, "XBase expression operator invalid : %s"},
    {7300, "XBase expression parameter invalid (date)"},
    {7400, "XBase expression parameter invalid : %s"},
    {7500, "XBase expression parentheses mismatched : %s"},
    {7600, "XBase expression string delimiter missing : %s"},
    {7700, "XBase expression type mismatch within function params"},
    {7800, "XBase expression type must evaluate as LOGICAL (FOR conditions)"},
    {8400, "YQS NLM DBF close error on server"},
    {8410, "YQS NLM DBF create error"},
    {8420, "YQS NLM DBF header read failure on server"},
    {8430, "YQS NLM DBF open error on server"},
    {8440, "YQS NLM DBF read error on server"},
    {8450, "YQS NLM DBF record append error on server"},
    {8460, "YQS NLM DBF write error on server"},
    {8470, "YQS NLM gobottom error on server"},
    {8480, "YQS NLM gotop error on server"},
    {8490, "YQS NLM index add key failure on server"},
    {8500, "YQS NLM index delete key failure on server"},
    {8510, "YQS NLM index header read error on server"},
    {8520, "YQS NLM index header write error on server"},
    {8530, "YQS NLM index modify key failure on server"},
    {8540, "YQS NLM index on wrong server"},
    {8548, "YQS NLM index page read error on server"},
    {8550, "YQS NLM index page write error on server"},
    {8560, "YQS NLM index seek error on server"},
    {8570, "YQS NLM index build error on server"},
    {8580, "YQS NLM index close error on server"},
    {8590, "YQS NLM index create error on server"},
    {8600, "YQS NLM index open error on server"},
    {8610, "YQS NLM lock error on server"},
    {8620, "YQS NLM memo length error"},
    {8630, "YQS NLM memo read error on server"},
    {8640, "YQS NLM memo write error on server"},
    {8650, "YQS NLM netware communications failure"},
    {8660, "YQS NLM netware communications mismatch"},
    {8670, "YQS NLM netware no server slot available"},
    {8680, "YQS NLM not loaded"},
    {8690, "YQS NLM pack failure on server"},
    {8700, "YQS NLM scope end error on server"},
    {8710, "YQS NLM set error on server"},
    {8720, "YQS NLM skip error on server"},
    {8730, "YQS NLM unlock error on server"},
    {8740, "YQS NLM zap failure on server"},
};
}  // namespace

// The result points into static storage: it stays valid for the whole run and must be neither
// freed nor written to. An unknown number gives null, which callers have to test before using the
// text.
const char* message_text(int id) {
  const Entry* end = kMessages + sizeof(kMessages) / sizeof(kMessages[0]);
  // lower_bound stops at the first row whose id is not less than the one asked for, which need not
  // be equal. For 1700 it stops at that row, for 1701 it stops at 1800, and for 9000 it reaches
  // end.
  const Entry* it = std::lower_bound(kMessages, end, id, [](const Entry& e, int v) { return e.id < v; });
  // The end test comes first because end has no row to read. The id test then turns a near hit,
  // such as 1800 for 1701, into null.
  return (it != end && it->id == id) ? it->text : nullptr;
}

// Copies a message into the caller's buffer, cut to fit, and returns the characters written
// without the terminator. A return of 0 means a bad buffer, an unknown number or a buffer of size
// 1, which has room for the terminator alone.
int load_string(int id, char* buf, int size) {
  // Refused before anything is written. A size of 0 must not get further: size - 1 would be -1
  // and, as size_t, a huge limit that cuts nothing.
  if (buf == nullptr || size <= 0) return 0;
  const char* t = message_text(id);
  if (t == nullptr) {
    // An unknown number still leaves a valid empty string, so old contents of the buffer are not
    // mistaken for a message.
    buf[0] = 0;
    return 0;
  }
  // One byte is kept for the terminator. Text 2900, "Invalid date", has 12 characters: a buffer of
  // 8 gets "Invalid" and the result is 7, while one of 13 or more gets it whole and the result is
  // 12. A result of size - 1 can thus mean a cut text or an exact fit.
  size_t n = std::min(std::strlen(t), static_cast<size_t>(size - 1));
  std::memcpy(buf, t, n);
  buf[n] = 0;
  return static_cast<int>(n);
}

// Counts rows; ids are sparse, so the count cannot serve as a bound for them.
int message_count() { return static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0])); }
}  // namespace zbe
