// The expression engine: xBase expressions compiled into postfix code
// (EXPRCODE) and run by a stack machine over the task's 4096-byte work
// buffer.
//
// EXPRCODE, little-endian 16-bit words and bytes:
//   6, text length n (with its NUL), the text and its NUL, the compile area,
//   the code, 0xFFFF.
// Code items: operand word 0-5 + field number + area number; 6 + length +
// that many bytes (character literal); 7 + 8 bytes (IEEE double); 8 and up:
// a row of the operator and function table.
//
// Values in the workspace: C its bytes, N and d an 8-byte double (d a day
// number, 0.0 or 1e100 empty), L a 16-bit word, D 8 characters CCYYMMDD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zbe/records.h"

namespace vcdx::expr {

// Value type letters.
enum : uint16_t { T_C = 'C', T_N = 'N', T_D8 = 'd', T_L = 'L', T_DTEXT = 'D', T_NTEXT = 'n' };

constexpr uint16_t CODE_HEAD = 6;
constexpr uint16_t CODE_END = 0xFFFF;
constexpr uint16_t OP_CLITERAL = 6;
constexpr uint16_t OP_NLITERAL = 7;
constexpr uint16_t FIRST_ROW = 8;
constexpr uint16_t ROW_COUNT = 137;     // rows 0-136; row 137 ends the table
constexpr size_t CODE_LIMIT = 3968;     // code bytes, head included
constexpr size_t CODE_SLACK = 64;       // room behind the code for inserted words
constexpr size_t TEXT_MAX = 3961;       // longest text whose head fits the limit
constexpr int STACK_ENTRIES = 20;
constexpr int PENDING_MAX = 18;

// One value of the evaluator's stack: type letter, length (negative: the
// handler that made it failed) and its bytes in the workspace.
struct EXPRSTACKITEM {
  uint16_t type;
  int16_t length;
  unsigned char* data;
};

struct EXPREVAL;
using EXPRHANDLER = void (*)(EXPREVAL& cx, EXPRSTACKITEM* e);

// One row of the operator and function table.
struct EXPRFUNCROW {
  uint16_t id;
  uint16_t nameLength;
  char name[12];
  EXPRHANDLER handler;
  uint16_t precedence;
  uint16_t result;
  uint16_t argCount;
  uint16_t args[3];
  uint16_t kind;  // 0 function/operand, 1 arithmetic, 2 relational, 3 logical, 4 constant, 5 environment
};
extern const EXPRFUNCROW EXPRFUNCDEF[ROW_COUNT + 1];

// The state of one evaluation. Each evaluation has its own, so that an
// evaluation started while another runs (a relation forced by a field read,
// an order positioned for QKEYVAL) leaves the outer one as it was: the inner
// one works in the part of the workspace behind the outer one's values.
struct EXPREVAL {
  unsigned char* space;  // start of this evaluation's part of the workspace
  int32_t capacity;      // its size
  int32_t room;          // bytes not yet used
  int16_t compileArea;   // from the code's head
  bool keyBuilding;
  _TASKINFO_* task;
  EXPRSTACKITEM stack[STACK_ENTRIES];
  int pending;
  // Bytes from `space` that the running handler still reads; an inner
  // evaluation starts behind them.
  int32_t busy;
  EXPREVAL* outer;
};

// Compiles text into a new EXPRCODE block (engine memory, the caller frees
// it). 1, or 0 after one error has been reported.
int EXPRCOMPILE(const char* text, void** out);
// Byte length of the code built by the last compilation, head included.
size_t EXPRCODELENGTH();
// Type letter of the last compilation or evaluation.
uint16_t EXPRRESULTTYPE();
// Byte length of the last result.
int32_t EXPRRESULTLEN();

// Runs the code: a pointer to the result in the workspace, followed by a
// NUL, or null (an error has been reported unless a handler failed silently).
unsigned char* EXPRRUN(const void* code);
// As EXPRRUN; a date result becomes its CCYYMMDD text of type D.
unsigned char* EXPREVALUATE(const void* code);
// As EXPRRUN with the key-building flag of the current area set.
unsigned char* EXPREVALKEY(const void* code);
// The type pass over a code (from its first code word): resolves overloads
// in place and gives the result type. 1, or 0 after a report.
int EXPRTYPEPASS(unsigned char* code, size_t length, uint16_t* resultType);
// Checks that a code block handed in from outside is whole: the head, then
// items that end with 0xFFFF within `size` bytes, rows that exist. 1 or 0.
int EXPRCODEVALID(const void* code, size_t size);

// The source text stored in a code's head.
const char* EXPRCODETEXT(const void* code);

// Whether the workspace holds n bytes from the entry's data on; otherwise
// the entry's length becomes -1 and 7000 is reported.
bool EXPRROOM(EXPREVAL& cx, int32_t n, EXPRSTACKITEM* e);
// 1 when the text a occurs in the text b; 0 when either is empty or begins
// with a NUL.
int EXPRCONTAINS(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen);

// The work area of number n of the calling task, null when none.
WA* area_number(int n);

}  // namespace vcdx::expr
