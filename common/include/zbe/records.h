// Records shared by the engine (ZBE2016) and the table driver (VCDX2016).
// Both libraries are built from this one definition; the layouts exist only
// in memory, so they follow the field order of the design, not its byte sizes.
#pragma once

#include <cstddef>
#include <cstdint>

struct _TASKINFO_;
struct _WORKAREA_;
struct METHODTABLE;
struct SERVICETABLE;
struct DBFAREA;

// Request records of later subsystems; each is completed where its calls are built.
struct DBTRANSINFO;
struct _DBRELINFO_;
struct DBORDERINFO;
struct DBORDERCREATEINFO;
struct DBFILTERINFO;
struct DBSCOPEINFO;
struct DBSCOPE;
struct _FILTERALIAS_;

// Driver types (RDETYPE).
enum RDETYPE : int16_t {
  VQNTX = 1,
  VQFOX = 2,
  VQNQX = 3,
  YQNTX = 11,
  YQFOX = 12,
  YQNQX = 13,
};

// VALUETYPE codes of _VALUE_.
enum VALUETYPE : uint16_t {
  VT_DESCRIBE = 0,
  VT_INT16 = 1,
  VT_INT32 = 2,
  VT_DOUBLE = 8,
  VT_NUMERIC = 10,
  VT_DATEJULIAN = 32,
  VT_LOGICAL = 128,
  VT_KEYBYTES = 256,
  VT_CHARACTER = 1024,
  VT_DATETEXT = 1056,
  VT_MEMO = 3072,
  VT_PICTURE = 4096,
  VT_BLOBFILE = 8192,
  VT_BLOBDATA = 8193,
};

// A typed value passed to the value methods; also the layout of _EVALBLOCK_.
struct _VALUE_ {
  uint16_t type;
  uint16_t length;
  uint16_t decimals;
  uint16_t position;  // describe: first byte of the field, delete flag = 1
  union {
    int16_t i16;
    int32_t i32;
    double d;
    void* p;
    char* text;
    unsigned char bytes[8];
  } value;
  uint32_t size;  // blob data size
};
using _EVALBLOCK_ = _VALUE_;

// One row of the task's work-area table.
struct AREAROW {
  int16_t type;         // RDETYPE, 0 = free
  _WORKAREA_* area;     // null when free
};
constexpr int AREATABLE_ROWS = 250;  // row 0 never used
using AREATABLE = AREAROW;           // the table is AREAROW[AREATABLE_ROWS]

constexpr int MAX_TASKS = 24;
constexpr int RESULTBUFFER_SIZE = 1026;
constexpr int WORKBUFFER_SIZE = 4096;
constexpr int DRIVER_TYPES = 6;  // handles for types 1, 2, 3, 11, 12, 13

// Per-task engine state. The driver reads and writes it through TASKPTR.
struct _TASKINFO_ {
  uint16_t task;              // owner, 0 = free row
  void* workBuffer;           // 4096-byte engine block
  int16_t errorHook;
  int16_t softSeek;
  int16_t deleted;
  int16_t exact;
  int16_t century;
  int16_t errorLevel;
  char datePicture[11];
  int16_t dateFormat;
  int16_t stringType;         // 0 host strings, 1 C strings
  intptr_t progressWindow;
  int16_t lockTimeout;
  int16_t currentArea;
  void* driverLib[DRIVER_TYPES];
  int16_t lockMode;
  int16_t lockModeSet;
  int16_t orderSetting;
  int16_t leafDupCount;
  int16_t leafStoredCount;
  int16_t leafTrailCount;
  unsigned char driverScratch[512];
  int16_t memoBlockSize;
  AREAROW* areaTable;         // AREAROW[AREATABLE_ROWS]
  int16_t turboRead;
  int16_t additiveQuery;
  int16_t queryOptimiser;
  int16_t memoSignature;
  // Text results of this task ("valid until the next call"); one per task so
  // that threads do not overwrite each other's results.
  char resultBuffer[RESULTBUFFER_SIZE];
};

// One open table. Allocated by the engine, shared with the driver.
struct _WORKAREA_ {
  _TASKINFO_* taskRow;
  const METHODTABLE* methods;
  int16_t areaNumber;
  int16_t plannedFieldCount;
  _EVALBLOCK_* evalBlock;
  void* relationList;
  void* pendingRelation;
  int16_t childStartCount;
  int16_t structuralBag;
  int16_t fbOption;
  char* fbResult;
  char* fbCaption;
  void* filterAliasList;      // chain; each entry starts with the pointer to the next
  int16_t controllingOrder;
  int16_t orderCount;
  void* orderArray;
  int16_t orderCapacity;
  uint8_t passwordSet;
  uint8_t tableKey[8];
  void* driverBlock;
  DBFAREA* dbf;
  void* boundWindows;         // first _DTANODE_
  void* lastField;            // DBFFIELD row last resolved
  int16_t suppressPosNotices;
  int16_t suppressAllNotices;
  int16_t pendingEdit;
  int16_t lockInProgress;
  int16_t vfieldReaderLimit;
  int16_t commitToDisk;       // 1 while VQ_COMMIT runs DBFFLUSH: cached blocks go to the files too
  int16_t buildBusy;          // 1 while a pack or an order build runs on the area: calls on it answer busy
};

// Request of DBFOPEN and DBFNEW.
struct DBOPENINFO {
  int16_t area;               // out: 0 when the open failed
  const char* fileName;
  char* alias;                // a writable copy owned by the engine
  int16_t shared;
  int16_t readOnly;
};

// Request of DBFADDFIELD.
struct DBFIELDINFO {
  char* name;                 // writable copy; the driver may cut it
  uint16_t valueType;
  uint16_t subType;
  int16_t length;
  int16_t decimals;
};

// Request of DBFLOCK.
struct DBLOCKINFO {
  uint32_t record;
  uint16_t method;            // 1 file, 2 record, 3 test, 4 list, 5 count
  uint16_t result;
  uint32_t* output;           // method 4
  uint16_t count;             // methods 4 and 5
  uint16_t outputCapacity;    // method 4: elements the caller's array holds, 0 = unknown
};

// Request of DBFORDERLISTADD, DBFORDERLISTDELETE and DBFORDERLISTFOCUS:
// operand->value holds the bag name (text) or the order number (16 bits);
// result->value.i16 receives an order number. Only the value fields are read
// and written.
struct DBORDERINFO {
  _VALUE_* operand;
  _VALUE_* second;
  _VALUE_* result;
};

// The condition of an order creation: the FOR text (or null) and the
// descending word; the other fields are 0.
struct ORDERCONDITION {
  char* forText;
  int16_t descending;
  int16_t reserved[7];
};

// Request of DBFORDERCREATE: bag and tag names (or null), options (bit 0
// unique, bit 1 custom), result->value.i16 receives the controlling order's
// number, key->value.text holds the key expression.
struct DBORDERCREATEINFO {
  ORDERCONDITION* condition;
  char* bagName;
  char* tagName;
  uint16_t options;
  _VALUE_* result;
  _VALUE_* key;
};

// Request of DBFSETFILTER: code->value.p receives the compiled filter,
// text->value.text holds the filter text.
struct DBFILTERINFO {
  _VALUE_* code;
  _VALUE_* text;
};

// Request of DBFSETLOCATE. flags->value.i16: 1 forward (else backward), 4 a
// new condition from the text, 8 continue (step once before testing);
// result->value.i32 receives the record found.
struct DBSCOPEINFO {
  _VALUE_* code;
  _VALUE_* text;
  _VALUE_* result;
  _VALUE_* flags;
};
enum LOCATEFLAGS : int16_t { LOCATE_FORWARD = 1, LOCATE_BACKWARD = 2, LOCATE_NEW = 4, LOCATE_CONTINUE = 8 };

// Request of GETFIELDINDEX.
struct FIELDINDEXINFO {
  _TASKINFO_* taskRow;
  int16_t savedArea;
  int16_t areaUsed;
  const char* fieldSpec;
  char aliasPart[11];
  char namePart[11];
  int16_t fieldNumber;
};

// Every driver method answers a 16-bit unsigned value.
using MRESULT = uint16_t;
using WA = _WORKAREA_;

// The driver's 76 entry points, in slot order.
struct METHODTABLE {
  MRESULT (*DBFBOF)(WA*, int16_t*);                        // 0
  MRESULT (*DBFEOF)(WA*, int16_t*);                        // 1
  MRESULT (*DBFFOUND)(WA*, int16_t*);                      // 2
  MRESULT (*DBFGOBOTTOM)(WA*);                             // 3
  MRESULT (*DBFGO)(WA*, uint32_t);                         // 4
  MRESULT (*DBFGOTOP)(WA*);                                // 5
  MRESULT (*DBFSEEK)(WA*, int16_t, _VALUE_*);              // 6
  MRESULT (*DBFSKIP)(WA*, int32_t);                        // 7
  MRESULT (*DBFSKIPFILTER)(WA*, int32_t);                  // 8
  MRESULT (*DBFADDFIELD)(WA*, DBFIELDINFO*);               // 9
  MRESULT (*DBFAPPEND)(WA*, uint16_t);                     // 10
  MRESULT (*DBFDELETE)(WA*);                               // 11
  MRESULT (*DBFDELETED)(WA*, uint16_t*);                   // 12
  MRESULT (*DBFFIELDCOUNT)(WA*, uint16_t*);                // 13
  MRESULT (*DBFFIELDNAME)(WA*, uint16_t, char*);           // 14
  MRESULT (*DBFFLUSH)(WA*);                                // 15
  MRESULT (*DBFGETVALUE)(WA*, uint16_t, _VALUE_*);         // 16
  MRESULT (*DBFGOCOLD)(WA*);                               // 17
  MRESULT (*DBFGOHOT)(WA*);                                // 18
  MRESULT (*DBFPUTREC)(WA*, const char*);                  // 19
  MRESULT (*DBFPUTVALUE)(WA*, uint16_t, _VALUE_*);         // 20
  MRESULT (*DBFRECALL)(WA*);                               // 21
  MRESULT (*DBFRECCOUNT)(WA*, int32_t*);                   // 22
  MRESULT (*DBFRECNO)(WA*, _VALUE_*);                      // 23
  MRESULT (*DBFSETFIELDEXTENT)(WA*, int16_t);              // 24
  MRESULT (*DBFALIAS)(WA*, char*);                         // 25
  MRESULT (*DBFCLOSE)(WA*);                                // 26
  MRESULT (*DBFCREATE)(WA*);                               // 27
  MRESULT (*DBFINFO)(WA*, uint16_t, _VALUE_*);             // 28
  MRESULT (*DBFNEW)(WA*, DBOPENINFO*);                     // 29
  MRESULT (*DBFOPEN)(WA*, DBOPENINFO*);                    // 30
  MRESULT (*DBFRELEASE)(WA*);                              // 31
  MRESULT (*DBFSYSNAME)(WA*, char*);                       // 32
  MRESULT (*DBFPACK)(WA*);                                 // 33
  MRESULT (*DBFTRANS)(WA*, DBTRANSINFO*);                  // 34
  MRESULT (*DBFTRANSREC)(WA*, DBTRANSINFO*);               // 35
  MRESULT (*DBFZAP)(WA*);                                  // 36
  MRESULT (*DBFCHILDEND)(WA*, _DBRELINFO_*);               // 37
  MRESULT (*DBFCHILDSTART)(WA*, _DBRELINFO_*);             // 38
  MRESULT (*DBFCHILDSYNC)(WA*, _DBRELINFO_*);              // 39
  MRESULT (*DBFSYNCCHILDREN)(WA*);                         // 40
  MRESULT (*DBFCLEARREL)(WA*);                             // 41
  MRESULT (*DBFFORCEREL)(WA*);                             // 42
  MRESULT (*DBFRELEVAL)(WA*, _DBRELINFO_*);                // 43
  MRESULT (*DBFUNSUPPORTED)(WA*, void*);                   // 44
  MRESULT (*DBFSETREL)(WA*, _DBRELINFO_*);                 // 45
  MRESULT (*DBFORDERLISTADD)(WA*, DBORDERINFO*);           // 46
  MRESULT (*DBFORDERLISTCLEAR)(WA*);                       // 47
  MRESULT (*DBFORDERLISTDELETE)(WA*, DBORDERINFO*);        // 48
  MRESULT (*DBFORDERLISTFOCUS)(WA*, DBORDERINFO*);         // 49
  MRESULT (*DBFORDERLISTREBUILD)(WA*);                     // 50
  MRESULT (*DBFORDERCREATE)(WA*, DBORDERCREATEINFO*);      // 51
  MRESULT (*DBFORDERINFO)(WA*, uint16_t, void*);           // 52
  MRESULT (*DBFCLEARFILTER)(WA*);                          // 53
  MRESULT (*DBFCLEARLOCATE)(WA*);                          // 54
  MRESULT (*DBFCLEARSCOPE)(WA*);                           // 55
  MRESULT (*DBFFILTERTEXT)(WA*, char*);                    // 56
  MRESULT (*DBFSETFILTER)(WA*, DBFILTERINFO*);             // 57
  MRESULT (*DBFSETLOCATE)(WA*, DBSCOPEINFO*);              // 58
  MRESULT (*DBFSETSCOPE)(WA*, DBSCOPE*);                   // 59
  MRESULT (*DBFCLEARQUERY)(WA*);                           // 60
  MRESULT (*DBFSETQUERY)(WA*, const char*);                // 61
  MRESULT (*DBFTESTQUERY)(WA*, const char*);               // 62
  MRESULT (*DBFQUERYCOUNT)(WA*, int32_t*);                 // 63
  MRESULT (*DBFFILTERALIAS)(WA*, _FILTERALIAS_*);          // 64
  MRESULT (*DBFFILTERDLG)(WA*, unsigned, char*);           // 65
  MRESULT (*DBFSETQUERYBIT)(WA*, uint16_t, _VALUE_*);      // 66
  MRESULT (*DBFGETQUERYBIT)(WA*, int32_t);                 // 67
  MRESULT (*DBFCOMPILE)(WA*, const char*);                 // 68
  MRESULT (*DBFEVALBLOCK)(WA*, _VALUE_*);                  // 69
  MRESULT (*DBFLOCK)(WA*, DBLOCKINFO*);                    // 70
  MRESULT (*DBFUNLOCK)(WA*, uint32_t);                     // 71
  MRESULT (*DBFSETPASSWORD)(WA*, const char*);             // 72
  MRESULT (*DBFENCRYPTDBF)(WA*);                           // 73
  MRESULT (*DBFDECRYPTDBF)(WA*);                           // 74
  int16_t (*ORDERKEYADDDROP)(WA*, const char*, int16_t);   // 75
};
static_assert(sizeof(METHODTABLE) == 76 * sizeof(void (*)()), "76 method slots");

// The engine's 34 services handed to every driver, in slot order.
// Text results are C strings in the calling task's result buffer.
struct SERVICETABLE {
  int16_t (*VQ_DTAREQUEST)();                                           // 0
  const char* (*LSTRCHR)(const char*, int);                             // 1
  void (*LNEXTCHAR)(unsigned char*, int, int);                          // 2
  void (*LPREVCHAR)(unsigned char*, int, int);                          // 3
  int (*LMEMCMP)(const void*, const void*, int, int, int);              // 4
  void* (*VQ_MEMALLOC)(uint32_t);                                       // 5
  void* (*VQ_MEMREALLOC)(void*, uint32_t);                              // 6
  const char* (*VQ_FIELDTYPE)(const char*);                             // 7
  const char* (*VQ_GETSTRING)(const char*);                             // 8
  int32_t (*VQ_QUERY)(const char*);                                     // 9
  const char* (*VQ_FIELDNAME)(int);                                     // 10
  const char* (*VQ_INDEXKEY)();                                         // 11
  const char* (*VQ_INDEXKEYFIELD)();                                    // 12
  int32_t (*VQ_QUERYRECCOUNT)();                                        // 13
  int16_t (*VQ_GETLOGICAL)(const char*);                                // 14
  int16_t (*VQ_INDEXOPEN)(const char*);                                 // 15
  int16_t (*VQ_QUERYTEST)(const char*);                                 // 16
  int16_t (*VQ_INDEXTYPE)();                                            // 17
  _TASKINFO_* (*TASKPTR)();                                             // 18
  int16_t (*GETFIELDINDEX)(FIELDINDEXINFO*);                            // 19
  int16_t (*VQ_FIELDCOUNT)();                                           // 20
  int16_t (*VQ_FIELDDECIMALS)(const char*);                             // 21
  int16_t (*VQ_FIELDWIDTH)(const char*);                                // 22
  int16_t (*VQ_WORKAREA)(const char*);                                  // 23
  int16_t (*VQERROR)(int, const char*);                                 // 24
  int16_t (*RDECHILDEND)(_DBRELINFO_*);                                 // 25
  int16_t (*RDECHILDSTART)(_DBRELINFO_*);                               // 26
  int16_t (*RDECHILDSYNC)(_DBRELINFO_*);                                // 27
  int16_t (*RDERELEVAL)(_DBRELINFO_*);                                  // 28
  void (*VQ_DTADATAMESSAGE)(int);                                       // 29
  void (*VQ_MEMDEALLOC)(void*);                                         // 30
  void (*VQ_SETFILTER)(const char*);                                    // 31
  void (*VQ_SETSTRINGTYPE)(int);                                        // 32
  void (*VQERRORMSG)(int);                                              // 33
};
static_assert(sizeof(SERVICETABLE) == 34 * sizeof(void (*)()), "34 service slots");

// Entry points a driver library exports by name.
using LOADFUNCTABLE_FN = const SERVICETABLE* (*)(const SERVICETABLE*);
using GETFUNCTABLE_FN = const METHODTABLE* (*)();
