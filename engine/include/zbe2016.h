/* ZBE2016: the data engine's exported interface.
 *
 * A C header, usable from C99 and C++. Every function here is exported with
 * C linkage from libZBE2016.so. Records the engine shares with its table
 * drivers (_TASKINFO_, _WORKAREA_, SERVICETABLE, ...) are opaque here; a
 * driver includes their definitions from the engine's common headers.
 *
 * Every call runs under one process-wide engine lock; each calling thread is
 * a task of its own, with its own settings, work areas and result buffer.
 */
#ifndef ZBE2016_H
#define ZBE2016_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZBE2016_API __attribute__((visibility("default")))
#else
#define ZBE2016_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct _TASKINFO_;
struct SERVICETABLE;
struct FIELDINDEXINFO;
struct _DBRELINFO_;

/* Driver types (RDETYPE) for VQ_USE. */
#define ZBE_VQNTX 1
#define ZBE_VQFOX 2
#define ZBE_VQNQX 3
#define ZBE_YQNTX 11
#define ZBE_YQFOX 12
#define ZBE_YQNQX 13

/* Open modes of VQ_USE. */
#define ZBE_OPEN_SHARED 0
#define ZBE_OPEN_READONLY 1
#define ZBE_OPEN_EXCLUSIVE 2

/* ------------------------------------------------------------ tasks, memory */
ZBE2016_API struct _TASKINFO_* TASKPTR(void);
ZBE2016_API int16_t ISTASKYOURS(uint16_t task);
ZBE2016_API void* VQ_MEMALLOC(uint32_t size);
ZBE2016_API void* VQ_MEMREALLOC(void* block, uint32_t size);
ZBE2016_API void VQ_MEMDEALLOC(void* block);

/* ------------------------------------------------------------ errors */
/* The library-wide record of the last hooked error. */
struct _ERRORINFO_ {
  int16_t code;
  char message[80];  /* "%s" replaced by one blank; not terminated when full */
  char argument[80]; /* at most 79 characters */
  /* An extension: the system's reason (an errno value such as ENOENT,
   * EACCES, EISDIR, ELOOP; EBUSY when another open holds the file in a
   * mode that excludes this one) why the file of a 1600 or 1800 could not
   * be created or opened; 0 for every other error and when not known. */
  int32_t osError;
};

ZBE2016_API int16_t VQERROR(int code, const char* argument);
ZBE2016_API void VQERRORMSG(int code);
ZBE2016_API int16_t VQ_ERRORTEST(void);
ZBE2016_API int16_t VQERRORSTRING(char* buffer);
ZBE2016_API void VQ_SETERRORHOOK(int flag);
ZBE2016_API int16_t VQ_ERRORLEVEL(int level);

/* Host string services, an extension: there is no host run-time library for
 * the engine to call, so a host that wants host strings for text results of
 * string type 0, and run-time errors for hooked engine errors, registers
 * this table; the engine copies it. Null removes it. Without a table,
 * string type 0 answers C strings like type 1 and no host error is raised.
 * Any entry may be null.
 *   version:           the host's version; null counts as 256. Errors are
 *                      raised only for versions above 256.
 *   make_string:       a host string of `length` bytes at `buffer`; the engine
 *                      returns the answer unchanged as the call's text result.
 *   set_error_message: the text of run-time error `number` (20000 + code).
 *   raise_error:       raise run-time error `number`. It must return to the
 *                      engine (record the error, act on it when the VQ_ call
 *                      has returned); never longjmp or throw out of it. */
typedef struct ZBE_HOSTSERVICES {
  unsigned (*version)(void);
  const char* (*make_string)(const char* buffer, size_t length);
  void (*set_error_message)(int number, const char* text);
  void (*raise_error)(int number);
} ZBE_HOSTSERVICES;

ZBE2016_API void VQ_SETHOSTSERVICES(const ZBE_HOSTSERVICES* services);
/* An extension: VQ_ERRORTEST and VQERRORSTRING give no argument, and the
 * record is shared by all tasks. Copies the record of the last hooked error
 * (code, message, argument, system reason) into *out when out is not null,
 * under the engine lock, and answers 1 while that error is pending (not yet
 * read by VQ_ERRORTEST or VQERRORSTRING), else 0. Clears nothing. */
ZBE2016_API int16_t ZBE_ERRORINFO(struct _ERRORINFO_* out);

/* ------------------------------------------------------------ work areas */
ZBE2016_API int16_t VQ_USE(const char* fileName, const char* alias, int mode, int type);
ZBE2016_API void VQ_CLOSE(void);
ZBE2016_API void VQ_CLOSEALL(void);
ZBE2016_API int16_t VQ_SELECT(int area);
ZBE2016_API int16_t VQ_WORKAREA(const char* alias);
ZBE2016_API void VQ_SETTRANSLATE(int flag);
ZBE2016_API int16_t VQ_SERVERLOADED(const char* path);
ZBE2016_API int16_t VQ_TRANSACTION(int operation);
ZBE2016_API int16_t VQ_TPSCLEANUP(const char* path);
ZBE2016_API void VQ_SETSTRINGTYPE(int flag);
/* The engine's 34 services, as handed to every driver library; an
 * extension, so that a driver's own tests can bind to the engine. */
ZBE2016_API const struct SERVICETABLE* ZBE_SERVICETABLE(void);

/* ------------------------------------------------------------ fields, orders,
 * queries, relations, notices */
ZBE2016_API int16_t VQ_DTAREQUEST(void);
ZBE2016_API const char* VQ_FIELDTYPE(const char* field);
ZBE2016_API const char* VQ_GETSTRING(const char* field);
ZBE2016_API int32_t VQ_QUERY(const char* expression);
ZBE2016_API const char* VQ_FIELDNAME(int field);
ZBE2016_API const char* VQ_INDEXKEY(void);
ZBE2016_API const char* VQ_INDEXKEYFIELD(void);
ZBE2016_API int32_t VQ_QUERYRECCOUNT(void);
ZBE2016_API int16_t VQ_GETLOGICAL(const char* field);
ZBE2016_API int16_t VQ_INDEXOPEN(const char* fileName);
ZBE2016_API int16_t VQ_QUERYTEST(const char* expression);
ZBE2016_API int16_t VQ_INDEXTYPE(void);
ZBE2016_API int16_t GETFIELDINDEX(struct FIELDINDEXINFO* info);
ZBE2016_API int16_t VQ_FIELDCOUNT(void);
ZBE2016_API int16_t VQ_FIELDDECIMALS(const char* field);
ZBE2016_API int16_t VQ_FIELDWIDTH(const char* field);
ZBE2016_API int16_t RDECHILDEND(struct _DBRELINFO_* relation);
ZBE2016_API int16_t RDECHILDSTART(struct _DBRELINFO_* relation);
ZBE2016_API int16_t RDECHILDSYNC(struct _DBRELINFO_* relation);
ZBE2016_API int16_t RDERELEVAL(struct _DBRELINFO_* relation);
ZBE2016_API void VQ_DTADATAMESSAGE(int notice);
ZBE2016_API void VQ_SETFILTER(const char* filter);

/* ------------------------------------------------------------ orders
 * Orders are numbered from 1 over every index file open on the area (the
 * structural .CDX opened with the table first); 0 is natural order. */
/* Opens an index file (.CDX or .IDX; null or empty: the table's structural
 * .CDX): answers the number of the order that became controlling (a single
 * order file), 0 for a compound file, or 0 / -1 when it could not be opened. */
/* VQ_INDEXOPEN is declared above with the services. */
/* Makes order n controlling (0: natural order); answers the order that was
 * controlling before. The record pointer does not move. */
ZBE2016_API int16_t VQ_SETORDER(int order);
/* Creates an order from a key expression and builds it from every record:
 * a tag of the compound file (null file: the structural .CDX) or, with a
 * null tag, a single-order .IDX file. options: bit 0 unique, bit 1 custom
 * (built empty). condition: a FOR expression or null. Answers the new
 * order's number (it becomes controlling, the area goes to its top), 0 on
 * failure. A key that does not compile: 6800, nothing created. */
ZBE2016_API int16_t VQ_INDEXTAG(const char* file, const char* tag, const char* key, int options, int descending,
                                const char* condition);
/* VQ_INDEXTAG for a single-order file; for areas of other drivers the tag
 * is the file's base name. */
ZBE2016_API int16_t VQ_INDEX(const char* file, const char* key, int options, int descending, const char* condition);
/* Rebuilds every order of the area from its key expression (custom orders
 * are left as they are) and goes to the top. */
ZBE2016_API void VQ_REINDEX(void);
/* Closes the controlling order when it is a single-order file. */
ZBE2016_API void VQ_INDEXCLOSE(void);
ZBE2016_API void VQ_CLOSEINDEXES(void);
ZBE2016_API int16_t VQ_INDEXORD(void);
/* The full path of the index file of order n (0: the controlling order). */
ZBE2016_API const char* VQ_INDEXNAME(int order);
/* The position of the current record's key in the controlling order, from 1. */
ZBE2016_API int32_t VQ_ORDERRECNO(void);
/* The relative position (0 to 1) of the current record's key, and a move to
 * one. */
ZBE2016_API double VQ_ORDERPOSGET(void);
ZBE2016_API int16_t VQ_ORDERPOSSET(double position);
ZBE2016_API double VQ_INDEXPOSGET(void);
/* The tag name of order n (0: the controlling order); the number of a tag
 * name (null or empty: the controlling order), 0 when no order has it. */
ZBE2016_API const char* VQ_TAGNAME(int order);
ZBE2016_API int16_t VQ_TAGAREA(const char* tag);
ZBE2016_API const char* VQ_INDEXCONDITION(void);
/* The current record's key in the controlling order as text: character keys
 * their bytes, numbers width 24 with 8 decimals, dates CCYYMMDD; null (C
 * strings) when the order does not stand on the current record. */
ZBE2016_API const char* VQ_KEYDATA(void);
/* Each byte b of the text becomes 256 - b, so the result sorts in reverse. */
ZBE2016_API const char* VQ_DESCEND(const char* text);

/* ------------------------------------------------------------ filters,
 * LOCATE and expressions
 * Expressions are xBase expressions over the current record. */
/* The text of the current selection (filter, else query, else the
 * controlling order's FOR condition); empty when none. */
ZBE2016_API const char* VQ_DBFILTER(void);
/* The record found (the area stands on it), 0 when none (the area stays
 * where it was). An empty condition clears the stored one; continue = 1
 * searches on with the stored condition from the next record. */
ZBE2016_API int32_t VQ_LOCATE(const char* condition, int backward, int resume);
/* The result as text (its bytes for other types); empty on failure. */
ZBE2016_API const char* VQ_EVALSTRING(const char* expression);
/* -1 true, 0 false or not a logical result. */
ZBE2016_API int16_t VQ_EVALLOGICAL(const char* expression);
/* 0.0 on failure or for a result that is not numeric. */
ZBE2016_API double VQ_EVALNUMERIC(const char* expression);
/* 1 character, 2 numeric, 3 logical, 0 invalid. */
ZBE2016_API int16_t VQ_EVALTEST(const char* expression);
/* 1: records marked deleted are hidden from navigation. */
ZBE2016_API void VQ_SETDELETED(int flag);

/* ------------------------------------------------------------ collation */
ZBE2016_API int LMEMCMP(const void* a, const void* b, int length, int oem, int national);
ZBE2016_API void LNEXTCHAR(unsigned char* key, int length, int national);
ZBE2016_API void LPREVCHAR(unsigned char* key, int length, int national);
ZBE2016_API const char* LSTRCHR(const char* text, int character);
/* The custom-control entry table: 48 function pointers. */
ZBE2016_API const void* GETVBXTABLE(void);
ZBE2016_API int16_t WEP(int exitCode);

/* ------------------------------------------------------------ navigation,
 * records and locks */
ZBE2016_API void VQ_GOTOP(void);
ZBE2016_API void VQ_GOBOTTOM(void);
/* Record 0 or one past the last gives the phantom record (EOF set). */
ZBE2016_API void VQ_GO(uint32_t record);
ZBE2016_API void VQ_SKIP(int32_t count);
/* -1 found, 0 not found. */
ZBE2016_API int16_t VQ_SEEK(const char* key);
ZBE2016_API int16_t VQ_SEEKBIN(const void* key, int length);
ZBE2016_API int16_t VQ_BOF(void);
ZBE2016_API int16_t VQ_EOF(void);
ZBE2016_API int16_t VQ_FOUND(void);
ZBE2016_API int32_t VQ_RECNO(void);
ZBE2016_API int32_t VQ_RECCOUNT(void);
ZBE2016_API int16_t VQ_DELETED(void);
ZBE2016_API void VQ_DELETE(void);
ZBE2016_API void VQ_RECALL(void);
ZBE2016_API void VQ_APPENDBLANK(void);
ZBE2016_API void VQ_APPEND(void);
/* The current record image, deletion flag first, VQ_RECSIZE() bytes. */
ZBE2016_API void VQ_GETRECORD(char* buffer);
ZBE2016_API void VQ_PUTRECORD(const char* buffer);
/* Sized forms, an extension (the size of a bare buffer cannot be checked):
 * VQ_GETRECORDN copies at most size bytes and answers the record size (0 on
 * failure); VQ_PUTRECORDN refuses (3150) a buffer smaller than the record
 * and answers -1 or 0. */
ZBE2016_API int32_t VQ_GETRECORDN(char* buffer, size_t size);
ZBE2016_API int16_t VQ_PUTRECORDN(const char* buffer, size_t size);
/* Writes pending changes and syncs the table and memo files to disk.
 * Answers -1 when everything reached the disk, 0 when a write or a sync
 * failed (reported: the driver's error, or 2500 for a failed sync). */
ZBE2016_API int16_t VQ_COMMIT(void);
ZBE2016_API void VQ_PACK(void);
ZBE2016_API void VQ_ZAP(void);
ZBE2016_API int16_t VQ_RECSIZE(void);
ZBE2016_API const char* VQ_BASENAME(void);
ZBE2016_API const char* VQ_ALIAS(int area);
ZBE2016_API const char* VQ_BASEDATE(void);
ZBE2016_API int16_t VQ_RLOCK(uint32_t record);
ZBE2016_API int16_t VQ_FLOCK(void);
/* Record 0 releases every lock of the area. */
ZBE2016_API void VQ_UNLOCK(uint32_t record);
ZBE2016_API int16_t VQ_LOCKED(uint32_t record);
ZBE2016_API int16_t VQ_LOCKCOUNT(void);
ZBE2016_API void VQ_DBRLOCKLIST(uint32_t* records);
/* Sized form, an extension (the size of a bare array cannot be checked): at
 * most capacity numbers; answers -1, or 0 when the list did not fit (3150)
 * or failed. */
ZBE2016_API int16_t VQ_DBRLOCKLISTN(uint32_t* records, size_t capacity);
ZBE2016_API int16_t VQ_SETLOCKTIMEOUT(int seconds);
ZBE2016_API void VQ_SETLOCKMODE(int mode);

/* ------------------------------------------------------------ field values
 * A field is named by a spec: "NAME", "ALIAS->NAME", "ALIAS.NAME" or a field
 * number as decimal digits. Text results live in the calling task's result
 * buffer until its next text result. */
/* Value types of VQ_REPLACE. */
#define ZBE_VT_INT16 1
#define ZBE_VT_INT32 2
#define ZBE_VT_DOUBLE 8
#define ZBE_VT_DATEJULIAN 32
#define ZBE_VT_LOGICAL 128
#define ZBE_VT_CHARACTER 1024
#define ZBE_VT_DATETEXT 1056
#define ZBE_VT_MEMO 3072
#define ZBE_VT_PICTURE 4096
#define ZBE_VT_BLOBFILE 8192

ZBE2016_API int16_t VQ_FIELDNUM(const char* field);
/* Position of the field's first byte, the deletion flag being position 1. */
ZBE2016_API int16_t VQ_FIELDOFFSET(const char* field);
ZBE2016_API const char* VQ_GETTRIMSTRING(const char* field);
ZBE2016_API const char* VQ_GETBYTE(const char* field);
ZBE2016_API const char* VQ_GETDATESTRING(const char* field);
ZBE2016_API int16_t VQ_GETINTEGER(const char* field);
ZBE2016_API int32_t VQ_GETLONG(const char* field);
ZBE2016_API int32_t VQ_GETDATEJULIAN(const char* field);
ZBE2016_API double VQ_GETDOUBLE(const char* field);
/* A memo text. When the answer is not the task's result buffer it is a block
 * of its own, which the caller frees with VQ_MEMDEALLOC. */
ZBE2016_API char* VQ_GETMEMO(const char* field, int maxLength);
ZBE2016_API int16_t VQ_GETBITMAP(const char* field, intptr_t window);
ZBE2016_API uint32_t VQ_GETBLOBLENGTH(const char* field);
/* Copies the blob into buffer, which must hold VQ_GETBLOBLENGTH bytes. */
ZBE2016_API uint32_t VQ_GETBLOB(const char* field, void* buffer);
/* Sized form, an extension (the size of a bare buffer cannot be checked):
 * copies at most size bytes and answers the blob's full size. */
ZBE2016_API uint32_t VQ_GETBLOBN(const char* field, void* buffer, size_t size);
ZBE2016_API uint32_t VQ_PUTBLOB(const char* field, const void* buffer, uint32_t size);
ZBE2016_API int16_t VQ_BLOBTOFILE(const char* field, const char* fileName);
/* value points at a value of the type (a 16-bit word, a 32-bit number, a
 * double, or for the text types the text itself); null is a zero value. */
ZBE2016_API void VQ_REPLACE(const char* field, int type, const void* value);
ZBE2016_API int16_t VQ_EMPTY(const char* field);
ZBE2016_API const char* VQ_RECTOSTRING(const void* buffer, int length);
ZBE2016_API const char* VQ_GETVARIANT(const char* field);
ZBE2016_API void VQ_PUTVARIANT(const char* field, const void* variant);

/* ------------------------------------------------------------ encryption
 * An obfuscation, not protection: anyone who has these libraries can read
 * an enciphered table. */
/* The current table's password (at most 8 characters count); null or an
 * empty text clears it. Never logged or shown. */
ZBE2016_API void VQ_SETPASSWORD(const char* password);
/* Rewrites every record and text memo of the current table enciphered
 * (deciphered); -1 when all were rewritten. The area stays on its record. */
ZBE2016_API int16_t VQ_DBFENCRYPT(void);
ZBE2016_API int16_t VQ_DBFDECRYPT(void);
/* which 0: whether the table is enciphered; else the current record. */
ZBE2016_API int16_t VQ_ISENCRYPTED(int which);
/* The record cipher on a buffer in place, keyed by the password's first 8
 * characters, or by the current table's key when password is null. Answers
 * the buffer, or null (962) without a password and a current table. */
ZBE2016_API void* VQ_ENCRYPT(void* buffer, const char* password, int length);
ZBE2016_API void* VQ_DECRYPT(void* buffer, const char* password, int length);

#ifdef __cplusplus
}
#endif

#endif /* ZBE2016_H */
