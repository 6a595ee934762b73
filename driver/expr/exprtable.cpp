// The operator and function table. Row numbers are stored in compiled code
// (and read by the query optimiser), so rows keep their places: a new row
// goes before the end row only.
#include "expr.h"
#include "exprfuncs.h"

namespace vcdx::expr {

namespace {
// The case of a letter matters: d is a date as a day number, D a date held as text, n a number
// held as text. No row takes n as an argument, and D is taken only by DTOS, DTOC, DAY, MONTH and
// YEAR, each of which has a second row for d.
constexpr uint16_t C = T_C, N = T_N, d = T_D8, L = T_L, D = T_DTEXT, n = T_NTEXT;

// The last filled position decides the count, so types are given from the left without gaps and 0
// means no argument. IIF with L, C, C gives 3, LEFT with C, N gives 2 and DATE with none gives 0.
constexpr uint16_t count_args(uint16_t a1, uint16_t a2, uint16_t a3) {
  return a3 ? 3 : a2 ? 2 : a1 ? 1 : 0;
}

// K is deduced from the literal and counts its closing zero, so the name's length is known while
// compiling. Being constexpr, the rows can be filled in as constants before any code runs,
// whatever the order of other initialisations.
template <size_t K>
constexpr EXPRFUNCROW row(uint16_t id, const char (&name)[K], EXPRHANDLER h, uint16_t prec, uint16_t result,
                          uint16_t kind, uint16_t a1 = 0, uint16_t a2 = 0, uint16_t a3 = 0) {
  // TRANSFORM has 9 characters and K = 10; a name of 12 characters has K = 13 and stops the build
  // here.
  static_assert(K <= 12, "names have at most 11 characters");
  // The braces zero the whole row, and the copy below relies on it: the bytes behind the name stay
  // 0 and end it as a C string.
  EXPRFUNCROW r{};
  r.id = id;
  // Without the closing zero: 7 for .FALSE. and 0 for the empty name of an operand row.
  r.nameLength = uint16_t(K - 1);
  // The bound i + 1 < K leaves the closing zero out; with K = 1 nothing is copied.
  for (size_t i = 0; i + 1 < K; ++i) r.name[i] = name[i];
  r.handler = h;
  r.precedence = prec;
  r.result = result;
  // Derived from the types instead of passed in, so the count and the args cannot disagree.
  r.argCount = count_args(a1, a2, a3);
  r.args[0] = a1;
  r.args[1] = a2;
  r.args[2] = a3;
  r.kind = kind;
  return r;
}

// Operand rows have no handler, so whatever runs a compiled expression must tell them apart before
// it calls through the row.
constexpr EXPRFUNCROW operand(uint16_t id, uint16_t result) { return row(id, "", nullptr, 0, result, 0); }

// Apart from the id everything stays zero, the handler included, so a walk through the rows has to
// stop here before it calls anything.
constexpr EXPRFUNCROW end_row() {
  EXPRFUNCROW r{};
  // No other row has this id; the highest one in use is 460.
  r.id = 0xFFFF;
  return r;
}
}  // namespace

// The index is the row number. Rows that share a name are one operator for different argument
// types: ">" is 56 for C, 57 for N and 58 for d, so AMOUNT > 5 compiles to 57. The id does not
// identify a row, as "#", "<>" and "!=" all carry 19. A higher precedence binds tighter: OR 3, AND
// 4, NOT 5, comparisons 6, + and - 7, * / % 8, powers 9; functions have 0.
const EXPRFUNCROW EXPRFUNCDEF[ROW_COUNT + 1] = {
    operand(0, C),  // 0 C field
    operand(1, L),  // 1 L field
    operand(2, d),  // 2 d field
    operand(3, D),  // 3 D field (date held as text)
    operand(4, N),  // 4 N field
    operand(5, n),  // 5 n field (number held as text)
    operand(6, C),  // 6 character literal
    operand(7, N),  // 7 numeric literal
    row(8, ".TRUE.", h_true, 0, L, 4),
    row(8, ".T.", h_true, 0, L, 4),
    row(10, ".FALSE.", h_false, 0, L, 4),
    row(10, ".F.", h_false, 0, L, 4),
    row(12, ".NOT.", h_not, 5, L, 3, L),
    row(12, "!", h_not, 5, L, 3, L),
    row(12, "NOT", h_not, 5, L, 3, L),
    row(17, "^", h_pow, 9, N, 1, N, N),  // 15
    row(17, "**", h_pow, 9, N, 1, N, N),
    row(19, "#", h_differ, 6, L, 2, C, C),  // 17
    row(19, "#", h_differ, 6, L, 2, N, N),
    row(19, "#", h_differ, 6, L, 2, d, d),
    row(19, "#", h_differ, 6, L, 2, L, L),
    row(19, "<>", h_differ, 6, L, 2, C, C),  // 21
    row(19, "<>", h_differ, 6, L, 2, N, N),
    row(19, "<>", h_differ, 6, L, 2, d, d),
    row(19, "<>", h_differ, 6, L, 2, L, L),
    row(19, "!=", h_differ, 6, L, 2, C, C),  // 25
    row(19, "!=", h_differ, 6, L, 2, N, N),
    row(19, "!=", h_differ, 6, L, 2, d, d),
    row(19, "!=", h_differ, 6, L, 2, L, L),
    row(21, ">=", h_ge, 6, L, 2, C, C),  // 29
    row(21, ">=", h_ge, 6, L, 2, N, N),
    row(21, ">=", h_ge, 6, L, 2, d, d),
    row(23, "<=", h_le, 6, L, 2, C, C),  // 32
    row(23, "<=", h_le, 6, L, 2, N, N),
    row(23, "<=", h_le, 6, L, 2, d, d),
    row(25, "+", h_add, 7, N, 1, N, N),  // 35
    row(25, "+", h_add, 7, d, 1, N, d),
    row(25, "+", h_add, 7, d, 1, d, N),
    row(25, "+", h_add, 7, d, 1, d, d),
    row(25, "+", h_join, 7, C, 1, C, C),
    row(30, "-", h_sub, 7, N, 1, N, N),  // 40
    row(30, "-", h_sub, 7, N, 1, d, d),
    row(30, "-", h_sub_dn, 7, d, 1, d, N),
    row(30, "-", h_join_trim, 7, C, 1, C, C),
    row(40, "*", h_mul, 8, N, 1, N, N),  // 44
    row(50, "/", h_div, 8, N, 1, N, N),  // 45
    row(60, "%", h_mod, 8, N, 1, N, N),  // 46
    row(70, "$", h_contains, 6, L, 2, C, C),  // 47
    row(80, "==", h_same, 6, L, 2, C, C),     // 48
    row(80, "==", h_same, 6, L, 2, N, N),
    row(80, "==", h_same, 6, L, 2, L, L),
    row(80, "==", h_same, 6, L, 2, d, d),
    row(82, "=", h_eq, 6, L, 2, C, C),  // 52
    row(82, "=", h_eq, 6, L, 2, N, N),
    row(82, "=", h_eq, 6, L, 2, d, d),
    row(82, "=", h_eq, 6, L, 2, L, L),
    row(100, ">", h_gt, 6, L, 2, C, C),  // 56
    row(100, ">", h_gt, 6, L, 2, N, N),
    row(100, ">", h_gt, 6, L, 2, d, d),
    row(110, "<", h_lt, 6, L, 2, C, C),  // 59
    row(110, "<", h_lt, 6, L, 2, N, N),
    row(110, "<", h_lt, 6, L, 2, d, d),
    row(150, "OR", h_or, 3, L, 3, L, L),      // 62
    row(160, "AND", h_and, 4, L, 3, L, L),    // 63
    row(150, ".OR.", h_or, 3, L, 3, L, L),    // 64
    row(160, ".AND.", h_and, 4, L, 3, L, L),  // 65
    row(175, "CTOD", h_ctod, 0, d, 0, C),     // 66
    row(180, "DTOS", h_dtos, 0, C, 0, D),     // 67
    row(180, "DTOS", h_dtos, 0, C, 0, d),
    row(185, "DTOC", h_dtoc, 0, C, 0, D),  // 69
    row(185, "DTOC", h_dtoc, 0, C, 0, d),
    row(190, "DATE", h_date, 0, d, 5),    // 71
    row(194, "DAY", h_day, 0, N, 0, d),   // 72
    row(194, "DAY", h_day, 0, N, 0, D),
    row(196, "MONTH", h_month, 0, N, 0, d),  // 74
    row(196, "MONTH", h_month, 0, N, 0, D),
    row(198, "YEAR", h_year, 0, N, 0, d),  // 76
    row(198, "YEAR", h_year, 0, N, 0, D),
    row(200, "DELETED", h_deleted, 0, L, 0),  // 78
    row(220, "IIF", h_iif, 0, C, 0, L, C, C),  // 79
    row(220, "IIF", h_iif, 0, N, 0, L, N, N),
    row(220, "IIF", h_iif, 0, L, 0, L, L, L),
    row(220, "IIF", h_iif, 0, d, 0, L, d, d),
    row(222, "IF", h_iif, 0, C, 0, L, C, C),  // 83
    row(222, "IF", h_iif, 0, N, 0, L, N, N),
    row(222, "IF", h_iif, 0, L, 0, L, L, L),
    row(222, "IF", h_iif, 0, d, 0, L, d, d),
    row(240, "RECNO", h_recno, 0, N, 0),            // 87
    row(250, "STR", h_str, 0, C, 0, N, N, N),       // 88
    row(260, "SUBSTR", h_substr, 0, C, 0, C, N, N), // 89
    row(270, "TIME", h_time, 0, C, 5),              // 90
    row(280, "UPPER", h_upper, 0, C, 0, C),         // 91
    row(290, "VAL", h_val, 0, N, 0, C),             // 92
    row(310, "RIGHT", h_right, 0, C, 0, C, N),      // 93
    row(320, "LEFT", h_left, 0, C, 0, C, N),        // 94
    row(330, "TRIM", h_trim, 0, C, 0, C),           // 95
    row(330, "RTRIM", h_trim, 0, C, 0, C),          // 96
    row(340, "DESCEND", h_descend, 0, C, 0, C),     // 97
    row(350, "SPACE", h_space, 0, C, 0, N),         // 98
    row(360, "LEN", h_len, 0, N, 0, C),             // 99
    row(370, "STRZERO", h_strzero, 0, C, 0, N, N, N),  // 100
    row(380, "ALLTRIM", h_alltrim, 0, C, 0, C),     // 101
    row(390, "EMPTY", h_empty, 0, L, 0, C),         // 102
    row(390, "EMPTY", h_empty, 0, L, 0, N),
    row(390, "EMPTY", h_empty, 0, L, 0, L),
    row(390, "EMPTY", h_empty, 0, L, 0, d),
    row(400, "TIMEODAY", h_timeoday, 0, C, 0, N),   // 106
    row(401, "AT", h_at, 0, N, 0, C, C),            // 107
    row(401, "RAT", h_rat, 0, N, 0, C, C),          // 108
    row(410, "LTRIM", h_ltrim, 0, C, 0, C),         // 109
    row(402, "TRANSFORM", h_transform, 0, C, 0, C, C),  // 110
    row(402, "TRANSFORM", h_transform, 0, C, 0, N, C),
    row(402, "TRANSFORM", h_transform, 0, C, 0, L, C),
    row(403, "RECCOUNT", h_reccount, 0, N, 5),      // 113
    row(404, "LASTREC", h_reccount, 0, N, 5),       // 114
    row(405, "ALIAS", h_alias, 0, C, 5),            // 115
    row(406, "ORDER", h_order, 0, N, 0),            // 116
    row(407, "ORDKEY", h_ordkey, 0, C, 0),          // 117
    row(408, "INDEXKEY", h_ordkey, 0, C, 0),        // 118
    row(409, "SELECT", h_select, 0, N, 0),          // 119
    row(410, "EOF", h_eof, 0, L, 0),                // 120
    row(411, "BOF", h_bof, 0, L, 0),                // 121
    row(412, "FOUND", h_found, 0, L, 0),            // 122
    row(415, "STOD", h_stod, 0, d, 0, C),           // 123
    row(416, "SOUNDEX", h_soundex, 0, C, 0, C),     // 124
    row(418, "LOWER", h_lower, 0, C, 0, C),         // 125
    row(430, "PADC", h_padc, 0, C, 0, C, N, C),     // 126
    row(431, "PADL", h_padl, 0, C, 0, C, N, C),     // 127
    row(432, "PADR", h_padr, 0, C, 0, C, N, C),     // 128
    row(450, "CHR", h_chr, 0, C, 0, N),             // 129
    row(451, "VQ_VFGET", h_vfget, 0, C, 0, C, N, C),  // 130
    row(455, "L2BIN", h_l2bin, 0, C, 0, N),         // 131
    row(456, "I2BIN", h_i2bin, 0, C, 0, N),         // 132
    row(460, "QKEYVAL", h_qkeyval, 0, C, 0, C),     // 133
    row(460, "QKEYVAL", h_qkeyval, 0, N, 0, C),
    row(460, "QKEYVAL", h_qkeyval, 0, L, 0, C),
    row(460, "QKEYVAL", h_qkeyval, 0, d, 0, C),
    end_row(),  // 137
};

static_assert(sizeof(EXPRFUNCDEF) / sizeof(EXPRFUNCDEF[0]) == ROW_COUNT + 1, "137 rows and the end row");

}  // namespace vcdx::expr
