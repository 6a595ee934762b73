// The handlers of the operator and function table and the small value
// helpers they share with the evaluator.
//
// A handler gets the entry of its first argument; the further arguments are
// the entries behind it, and their bytes follow each other in the workspace.
// The result goes into the first entry (type, length, bytes at its data);
// it may overwrite the arguments, so a handler reads what it needs first.
// A result longer than the bytes the arguments held is written only after
// EXPRROOM said there is room.
#pragma once

#include <cstdint>
#include <cstring>

#include "expr.h"

namespace vcdx::expr {

// One per thread: another task may evaluate while this one waits inside an
// evaluation (an error box, a field read through the engine).
// The last result's type and length (EXPRRESULTTYPE, EXPRRESULTLEN).
extern thread_local uint16_t g_lastType;
extern thread_local int32_t g_lastLength;
// The innermost running evaluation, null when none runs.
extern thread_local EXPREVAL* g_active;
// Whether a running evaluation keeps values in the work buffer ws.
bool evaluation_uses(const unsigned char* ws);

inline double get_n(const EXPRSTACKITEM* e) {
  double v;
  std::memcpy(&v, e->data, sizeof v);
  return v;
}
inline int16_t get_l(const EXPRSTACKITEM* e) {
  int16_t v;
  std::memcpy(&v, e->data, sizeof v);
  return v;
}
// The results below need room for their 8 or 2 bytes; false when there is none.
bool put_n(EXPREVAL& cx, EXPRSTACKITEM* e, uint16_t type, double v);
bool put_l(EXPREVAL& cx, EXPRSTACKITEM* e, int16_t v);

// A count or width argument: the double truncated toward zero as a signed
// 16-bit number, values beyond that range held at its ends.
int16_t count_of(double v);
// The whole part as a 32-bit number, held at the ends of that range.
int32_t whole_of(double v);

void h_true(EXPREVAL&, EXPRSTACKITEM*);
void h_false(EXPREVAL&, EXPRSTACKITEM*);
void h_not(EXPREVAL&, EXPRSTACKITEM*);
void h_and(EXPREVAL&, EXPRSTACKITEM*);
void h_or(EXPREVAL&, EXPRSTACKITEM*);
void h_differ(EXPREVAL&, EXPRSTACKITEM*);
void h_eq(EXPREVAL&, EXPRSTACKITEM*);
void h_same(EXPREVAL&, EXPRSTACKITEM*);
void h_gt(EXPREVAL&, EXPRSTACKITEM*);
void h_ge(EXPREVAL&, EXPRSTACKITEM*);
void h_lt(EXPREVAL&, EXPRSTACKITEM*);
void h_le(EXPREVAL&, EXPRSTACKITEM*);
void h_contains(EXPREVAL&, EXPRSTACKITEM*);
void h_pow(EXPREVAL&, EXPRSTACKITEM*);
void h_add(EXPREVAL&, EXPRSTACKITEM*);
void h_sub(EXPREVAL&, EXPRSTACKITEM*);
void h_sub_dn(EXPREVAL&, EXPRSTACKITEM*);
void h_join(EXPREVAL&, EXPRSTACKITEM*);
void h_join_trim(EXPREVAL&, EXPRSTACKITEM*);
void h_mul(EXPREVAL&, EXPRSTACKITEM*);
void h_div(EXPREVAL&, EXPRSTACKITEM*);
void h_mod(EXPREVAL&, EXPRSTACKITEM*);

void h_ctod(EXPREVAL&, EXPRSTACKITEM*);
void h_stod(EXPREVAL&, EXPRSTACKITEM*);
void h_dtos(EXPREVAL&, EXPRSTACKITEM*);
void h_dtoc(EXPREVAL&, EXPRSTACKITEM*);
void h_date(EXPREVAL&, EXPRSTACKITEM*);
void h_time(EXPREVAL&, EXPRSTACKITEM*);
void h_day(EXPREVAL&, EXPRSTACKITEM*);
void h_month(EXPREVAL&, EXPRSTACKITEM*);
void h_year(EXPREVAL&, EXPRSTACKITEM*);
void h_timeoday(EXPREVAL&, EXPRSTACKITEM*);

void h_iif(EXPREVAL&, EXPRSTACKITEM*);
void h_empty(EXPREVAL&, EXPRSTACKITEM*);
void h_str(EXPREVAL&, EXPRSTACKITEM*);
void h_strzero(EXPREVAL&, EXPRSTACKITEM*);
void h_val(EXPREVAL&, EXPRSTACKITEM*);
void h_substr(EXPREVAL&, EXPRSTACKITEM*);
void h_left(EXPREVAL&, EXPRSTACKITEM*);
void h_right(EXPREVAL&, EXPRSTACKITEM*);
void h_upper(EXPREVAL&, EXPRSTACKITEM*);
void h_lower(EXPREVAL&, EXPRSTACKITEM*);
void h_trim(EXPREVAL&, EXPRSTACKITEM*);
void h_ltrim(EXPREVAL&, EXPRSTACKITEM*);
void h_alltrim(EXPREVAL&, EXPRSTACKITEM*);
void h_descend(EXPREVAL&, EXPRSTACKITEM*);
void h_space(EXPREVAL&, EXPRSTACKITEM*);
void h_len(EXPREVAL&, EXPRSTACKITEM*);
void h_at(EXPREVAL&, EXPRSTACKITEM*);
void h_rat(EXPREVAL&, EXPRSTACKITEM*);
void h_padc(EXPREVAL&, EXPRSTACKITEM*);
void h_padl(EXPREVAL&, EXPRSTACKITEM*);
void h_padr(EXPREVAL&, EXPRSTACKITEM*);
void h_chr(EXPREVAL&, EXPRSTACKITEM*);
void h_l2bin(EXPREVAL&, EXPRSTACKITEM*);
void h_i2bin(EXPREVAL&, EXPRSTACKITEM*);
void h_soundex(EXPREVAL&, EXPRSTACKITEM*);
void h_transform(EXPREVAL&, EXPRSTACKITEM*);

void h_deleted(EXPREVAL&, EXPRSTACKITEM*);
void h_recno(EXPREVAL&, EXPRSTACKITEM*);
void h_reccount(EXPREVAL&, EXPRSTACKITEM*);
void h_alias(EXPREVAL&, EXPRSTACKITEM*);
void h_order(EXPREVAL&, EXPRSTACKITEM*);
void h_ordkey(EXPREVAL&, EXPRSTACKITEM*);
void h_select(EXPREVAL&, EXPRSTACKITEM*);
void h_eof(EXPREVAL&, EXPRSTACKITEM*);
void h_bof(EXPREVAL&, EXPRSTACKITEM*);
void h_found(EXPREVAL&, EXPRSTACKITEM*);
void h_vfget(EXPREVAL&, EXPRSTACKITEM*);
void h_qkeyval(EXPREVAL&, EXPRSTACKITEM*);

}  // namespace vcdx::expr
