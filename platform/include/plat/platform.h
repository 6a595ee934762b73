// The platform library: our stand-in for the services the 16-bit system gave
// the engine, the driver and the program. One shared library, so that all of
// them see one instance of its state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#if defined(__GNUC__)
#define PLAT_API __attribute__((visibility("default")))
#else
#define PLAT_API
#endif

namespace plat {

// ---------------------------------------------------------------- tasks
// A task is a thread. Handles are small non-zero 16-bit numbers; a handle is
// not reused while its thread lives.
PLAT_API uint16_t current_task();
// True while the thread that got the handle lives.
PLAT_API bool is_task(uint16_t handle);

// The process-wide engine lock, which a thread may take again while it holds
// it: one task runs engine code at a time, except where it waits
// (EngineYield below). Nested holds only count.
PLAT_API void engine_lock();
PLAT_API void engine_unlock();

namespace detail {
// The engine lock's word (0 free, 1 held, 2 held and somebody may wait) and
// how often the calling thread holds it. Every engine export takes the lock,
// so its usual path (a nested hold, or a free word taken with one atomic
// instruction) is inline below instead of a call into this library.
extern PLAT_API int g_engineWord;  // reached with atomic builtins only
extern PLAT_API constinit thread_local unsigned t_engineDepth __attribute__((tls_model("initial-exec")));
// The word was not free: waits until this thread has it.
PLAT_API void engine_wait(int seen);
// The word said somebody may wait: wakes one waiter.
PLAT_API void engine_wake();

// The work area the calling thread's innermost engine export works on, as
// the export found it in its task's area table, with the count of area rows
// cleared at that moment. The driver checks every method's work area against
// the calling task's table; the area the export found needs no second search
// while no row was cleared since (a cleared row may have freed it). Set and
// read under the engine lock.
struct FrameArea {
  const void* area;
  uint64_t cleared;
};
extern PLAT_API constinit thread_local FrameArea t_frameArea __attribute__((tls_model("initial-exec")));
extern PLAT_API uint64_t g_areaRowsCleared;
}  // namespace detail

// True when wa is the area of the calling thread's innermost engine export
// and no area row was cleared since the export found it.
inline bool frame_area_is(const void* wa) {
  return wa != nullptr && detail::t_frameArea.area == wa && detail::t_frameArea.cleared == detail::g_areaRowsCleared;
}
// Every area row cleared (an area freed, a task's table given back) says so
// here first; under the engine lock.
inline void area_rows_cleared() { ++detail::g_areaRowsCleared; }

namespace detail {
// engine_lock() and engine_unlock(), inline.
inline void engine_hold() {
  unsigned& depth = t_engineDepth;
  if (depth == 0) {
    int seen = 0;
    if (!__atomic_compare_exchange_n(&g_engineWord, &seen, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      engine_wait(seen);
  }
  ++depth;
}
inline void engine_release() {
  unsigned& depth = t_engineDepth;
  if (depth == 0) return;  // not held by this thread: nothing to give back
  if (--depth == 0 && __atomic_exchange_n(&g_engineWord, 0, __ATOMIC_RELEASE) == 2) engine_wake();
}
}  // namespace detail

struct EngineLock {
  EngineLock() { detail::engine_hold(); }
  ~EngineLock() { detail::engine_release(); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
};

// ---------------------------------------------------------------- libraries
// Loads a driver library by its DLL name ("VCDX2016.DLL" -> its runtime name
// "libVCDX2016.so.2" when that file exists, else "libVCDX2016.so") from the
// directory in ZBE_DRIVER_DIR, else from the directory of the shared object
// that holds `anchor` (found with dladdr); never from the current directory.
// Null when it cannot be loaded.
PLAT_API void* load_library(const char* dll_name, const void* anchor);
// Entry lookup by name; the name is upper-cased first.
PLAT_API void* get_proc(void* library, const char* name);
PLAT_API void free_library(void* library);
// Whether a library file a load would use exists (the OF_EXIST probe).
PLAT_API bool library_exists(const char* dll_name, const void* anchor);

// ---------------------------------------------------------------- memory
// Zero-filled heap blocks with a registry of live blocks: a free or realloc
// of anything that is not a live block does nothing.
PLAT_API void* block_alloc(size_t size);
// Keeps the contents; null on failure (the old block stays). Unknown pointer: null.
PLAT_API void* block_realloc(void* block, size_t size);
PLAT_API void block_free(void* block);
PLAT_API bool block_is_live(const void* block);
PLAT_API size_t block_size(const void* block);  // 0 for a pointer that is not live
PLAT_API size_t live_block_count();

// ---------------------------------------------------------------- profile
// The WIN.INI stand-in: the file named by ZBE_WININI, default
// $XDG_CONFIG_HOME/zbe2016/win.ini (~/.config/zbe2016/win.ini).
// Answers the number of characters copied (at most size-1), NUL-terminated.
PLAT_API int get_profile_string(const char* section, const char* key, const char* def, char* buf,
                                int size);
PLAT_API int get_profile_int(const char* section, const char* key, int def);
// Writes the file atomically (temporary file and rename); a null value removes the key.
PLAT_API bool write_profile_string(const char* section, const char* key, const char* value);
// Path of the profile file in use.
PLAT_API const char* profile_path();

// ---------------------------------------------------------------- UI services
enum MbFlags : unsigned {
  MB_OK = 0x0000,
  MB_OKCANCEL = 0x0001,
  MB_YESNO = 0x0004,
  MB_RETRYCANCEL = 0x0005,
  MB_ICONHAND = 0x0010,
  MB_ICONQUESTION = 0x0020,
  MB_ICONEXCLAMATION = 0x0030,
  MB_ICONINFORMATION = 0x0040,
  MB_TASKMODAL = 0x2000,
};
enum MbAnswer : int { IDOK = 1, IDCANCEL = 2, IDRETRY = 4, IDYES = 6, IDNO = 7 };

// What the program registers; any entry may be null.
struct UiServices {
  int (*message_box)(intptr_t owner, const char* text, const char* caption, unsigned flags);
  void (*message_beep)(unsigned kind);
  // Empties the clipboard and puts `size` bytes of one format there (8: a
  // device-independent bitmap); true when they were put there.
  bool (*set_clipboard)(intptr_t owner, unsigned format, const void* data, size_t size);
  // Processes the program's pending events (paint, timers; no user input
  // while a driver operation runs) and returns.
  void (*pump_events)();
};
// With none registered a message box writes one line to stderr and answers
// its default button, and a beep does nothing. Null restores that default.
// A message box is a wait: while it is shown the caller gives the engine lock
// up (EngineYield), so other tasks keep running and the program's UI thread
// may call the engine to serve a box another thread asked for.
PLAT_API void set_ui_services(const UiServices* services);
PLAT_API const UiServices* ui_services();
PLAT_API int message_box(intptr_t owner, const char* text, const char* caption, unsigned flags);
PLAT_API void message_beep(unsigned kind);
// False (nothing put there) when the registered services have no clipboard.
PLAT_API bool set_clipboard_data(intptr_t owner, unsigned format, const void* data, size_t size);
// Drains the message queue: the program's event pump, run like a message box
// with the engine lock given up. Nothing without a registered pump.
PLAT_API void drain_messages();

// ---------------------------------------------------------------- clock
// Local time from clock_gettime/localtime_r unless a test hook is set.
using ClockHook = time_t (*)();
PLAT_API void set_clock_hook(ClockHook hook);  // null restores the real clock
PLAT_API time_t now();
PLAT_API struct tm local_now();
// Milliseconds of a monotonic clock (GetTickCount stand-in).
PLAT_API uint32_t tick_count();
PLAT_API void sleep_ms(unsigned ms);

// ---------------------------------------------------------------- code pages
// ANSI is Windows-1252; OEM is code page 850 unless [zbe] OEMCodePage says
// 437 or 860. The tables are a bijection, so a round trip keeps every byte.
PLAT_API void ansi_to_oem(const char* src, char* dst, size_t n);
PLAT_API void oem_to_ansi(const char* src, char* dst, size_t n);
PLAT_API unsigned char ansi_to_oem_char(unsigned char c);
PLAT_API unsigned char oem_to_ansi_char(unsigned char c);
PLAT_API int oem_code_page();
// Selects the OEM table (437, 850, 860); false for another page. Tests only;
// normally taken from the profile on first use.
PLAT_API bool set_oem_code_page(int cp);
// Windows-1252 character classes and case mapping.
PLAT_API bool is_char_alpha(unsigned char c);
PLAT_API bool is_char_alnum(unsigned char c);
PLAT_API bool is_char_upper(unsigned char c);
PLAT_API bool is_char_lower(unsigned char c);
PLAT_API unsigned char ansi_upper_char(unsigned char c);
PLAT_API unsigned char ansi_lower_char(unsigned char c);
// The 256 bytes ansi_lower_char and ansi_upper_char answer, for loops that
// fold every byte.
PLAT_API const unsigned char* ansi_lower_table();
PLAT_API const unsigned char* ansi_upper_table();
PLAT_API char* ansi_upper(char* s);               // in place, answers s
PLAT_API char* ansi_lower(char* s);
PLAT_API void ansi_upper_buff(char* s, size_t n);
PLAT_API void ansi_lower_buff(char* s, size_t n);
// lstrcmpi: compare ignoring case by the Windows-1252 mapping (-1, 0, 1).
PLAT_API int lstrcmpi(const char* a, const char* b);

// ---------------------------------------------------------------- files
// Native byte-string paths. Descriptors are opened O_CLOEXEC; transfers loop
// over short counts and EINTR.
enum ShareMode : int {
  SHARE_COMPAT = 0,     // no share lock
  SHARE_DENY_NONE = 1,  // takes the share byte for reading
  SHARE_EXCLUSIVE = 2,  // takes the share byte for writing
};
enum OpenFlags : int {
  OPEN_READ = 0,
  OPEN_READWRITE = 1,
  OPEN_CREATE = 2,  // create or truncate (O_CREAT|O_TRUNC), mode 0666 & umask
  OPEN_EXCL = 4,    // with OPEN_CREATE: O_EXCL|O_NOFOLLOW, mode 0600
};
// Error kinds of open_file.
enum FileError : int {
  FERR_NONE = 0,
  FERR_NOT_FOUND = 2,
  FERR_ACCESS = 5,
  FERR_SHARING = 32,  // another open holds a conflicting share mode
  FERR_EXISTS = 80,
  FERR_OTHER = 99,
};
// Finds an existing file: exact name first, then a case-insensitive match of
// the last component within its directory. Writes the found path into out
// (size bytes); false when none exists.
PLAT_API bool find_file(const char* path, char* out, size_t size);
// Full (absolute, normalised) path of a name without touching the file.
PLAT_API bool full_path(const char* path, char* out, size_t size);
// Opens a file with a share mode. Answers the descriptor or -1 with *err set.
// With OPEN_CREATE the path is used as given; otherwise find_file resolves it.
PLAT_API int open_file(const char* path, int flags, int share, int* err);
// The system's reason (an errno value) why the calling thread's last file
// lookup or open (find_file, full_path, open_file) failed; 0 after one that
// succeeded. A sharing violation gives EBUSY, a directory EISDIR.
PLAT_API int last_file_error();
PLAT_API int close_file(int fd);
// Positioned transfers; answer bytes moved or -1.
PLAT_API int64_t read_at(int fd, void* buf, size_t n, int64_t offset);
PLAT_API int64_t write_at(int fd, const void* buf, size_t n, int64_t offset);
PLAT_API int64_t file_length(int fd);  // -1 on error
PLAT_API bool truncate_file(int fd, int64_t length);
PLAT_API bool commit_file(int fd);     // fsync
PLAT_API bool remove_file(const char* path);
// Swaps the names of two files of one directory in one step (on a file
// system that cannot, by a link and two renames, undone on failure). False
// with both names as before when it fails.
PLAT_API bool exchange_files(const char* a, const char* b);
PLAT_API bool file_exists(const char* path);
// Whether any open (this process or another) holds the file's share byte.
PLAT_API bool file_in_use(const char* path);
// Free bytes of the file system holding path; -1 on error.
PLAT_API int64_t disk_free(const char* path);
// "Fixed drive": true only when the profile's [zbe] FixedDrives (a list of
// directories separated by ';' or ':') holds a directory that contains path.
PLAT_API bool is_fixed_drive(const char* path);

// Byte-range locks on open-file-description locks (never classic process
// locks). Offsets are the 32-bit values the formats use. A read-only
// descriptor takes read locks. Answers true when the lock was taken.
PLAT_API bool lock_region(int fd, uint32_t offset, uint32_t length, bool write);
PLAT_API bool unlock_region(int fd, uint32_t offset, uint32_t length);
// Whether another open holds a conflicting lock on the range (F_OFD_GETLK).
PLAT_API bool region_locked_elsewhere(int fd, uint32_t offset, uint32_t length, bool write);
// Offset of the share-mode byte, beyond every lock range of the formats.
constexpr int64_t SHARE_BYTE_OFFSET = INT64_C(0x7FFFFFFF00000000);

// ---------------------------------------------------------------- tasks, continued
// The calling thread's serial: given on its first call from a 64-bit count
// and never given to another thread of the process. Handles come round
// again after 65535 threads; a serial does not, so it tells a live thread
// from a dead one that had the same handle.
PLAT_API uint64_t current_task_serial();
// Takes the engine lock when no other thread holds it (true; release it
// with engine_unlock); false at once otherwise.
PLAT_API bool engine_try_lock();
// How often the calling thread holds the engine lock (0: not at all).
PLAT_API unsigned engine_lock_depth();
// A task that waits inside the engine (a message box, a lock wait's pause,
// the message queue) gives the engine lock up entirely, so that other tasks
// run meanwhile, and takes it back as deep as before. engine_release_all
// answers the depth it released (0 when the thread did not hold the lock);
// engine_reacquire takes that depth back. Callers keep nothing of other
// tasks' state across the wait.
PLAT_API unsigned engine_release_all();
PLAT_API void engine_reacquire(unsigned depth);
struct EngineYield {
  EngineYield() : depth_(engine_release_all()) {}
  ~EngineYield() { engine_reacquire(depth_); }
  EngineYield(const EngineYield&) = delete;
  EngineYield& operator=(const EngineYield&) = delete;

 private:
  unsigned depth_;
};
// Whether the thread with this handle is in such a wait now.
PLAT_API bool task_waiting(uint16_t handle);
// Tests only: the next thread that gets a handle gets this one when no live
// thread holds it, as after the handles have come round.
PLAT_API void set_next_task_handle(uint16_t handle);

}  // namespace plat

namespace plat {
// ---------------------------------------------------------------- windows
// A registry of window handles, each with its message procedure. Messages
// are delivered at once, on the sender's thread (SendMessage).
using WindowProc = intptr_t (*)(intptr_t window, unsigned message, uintptr_t wparam, intptr_t lparam,
                                void* user);
constexpr unsigned WM_KEYDOWN = 0x0100;
// A new non-zero handle; 0 when no procedure is given.
PLAT_API intptr_t create_window(WindowProc proc, void* user);
PLAT_API void destroy_window(intptr_t window);
PLAT_API bool is_window(intptr_t window);
// The procedure's answer; 0 for a handle that is no window.
PLAT_API intptr_t send_message(intptr_t window, unsigned message, uintptr_t wparam, intptr_t lparam);
}  // namespace plat
