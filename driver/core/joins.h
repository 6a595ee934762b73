// Where the layers built on the table core join it. The core calls these
// functions at their places in its record, navigation and field paths; each
// is defined by the layer named over its group, in that layer's folder, so a
// layer fills its joins without editing the core. Until a layer is built its
// definitions keep the core's behaviour without it: order paths answer as
// unsupported (they are reached only with a controlling order, which nothing
// can open yet), conditions hold, hooks leave the record alone.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct DBFFIELD;

namespace vcdx::join {

// ---- index engine: driver/index/core_joins.cpp ------------------------------
// Reached only while the area has a controlling order, except the two key
// hooks and the navigation reset, which run on every table.

// After GORECORD read record r (read says whether it succeeded): position
// the controlling order on the record's key.
void order_follow_record(WA* wa, bool read);
// Go-top (top) or go-bottom along the controlling order of a table of n
// records. Answers the method's result; *reachedPhantom tells the caller to
// take its phantom exit, *candidateMet whether a candidate record was met.
int order_go_edge(WA* wa, int32_t n, bool top, bool* reachedPhantom, bool* candidateMet);
// A skip of n records along the controlling order.
int order_skip(WA* wa, int32_t n);
// The seek in the controlling order, with the key bytes DBFSEEKBODY prepared
// (at most 256 of them) and the caller's value, whose result word it sets.
int order_seek(WA* wa, int16_t soft, _VALUE_* key, const void* bytes, uint32_t length);
// The FOR text of the controlling order; null without one.
const char* order_for_text(WA* wa);
// Every order of the area forgets its cached navigation state (RESETNAVSTATE).
void order_reset_nav(WA* wa);
// Before the current image is written: every order's new key and FOR
// condition evaluate. False after a report: the write is refused, so that
// no order keeps a key its record no longer has.
bool record_keys_ready(WA* wa);
// Key upkeep of every open order after record n was written.
void record_key_upkeep(WA* wa, uint32_t n);
// The keys of a copied record appended as record m go into every
// non-custom order.
void append_key_insert(WA* wa, uint32_t m);
// After a pack or zap replaced the table's records: every order of the
// area is rebuilt (emptied by a zap). The pack's result: 1 without orders.
int orders_rebuild_after_pack(WA* wa);

// ---- filters, scopes and queries: driver/query/ ------------------------------

// The area's compiled filter holds for the current record.
bool filter_passes(WA* wa);

// The controlling order's scope condition holds for the current record.
bool scope_condition_passes(WA* wa);
// A set bit of a partly optimised query: the full query condition holds.
bool query_condition_passes(WA* wa);
// The source text of the area's query code; null without one.
const char* query_text(WA* wa);
// The current record's bit in the current and master query bitmaps follows
// the query condition (called when the record is marked changed).
void record_query_bits(WA* wa);

// ---- memo files: driver/core/memo.cpp --------------------------------------

// The kind of memo the field holds for a describe (3072 text or empty, 4096
// picture, 8192 blob) in v->type and its length in v->size.
void memo_describe(WA* wa, const DBFFIELD* f, _VALUE_* v);
// Memo text and picture reads; memo, picture and blob writes.
int memo_get(WA* wa, const DBFFIELD* f, _VALUE_* v);
int memo_put(WA* wa, const DBFFIELD* f, _VALUE_* v);
// The blob data of a memo (value type 8193) into the memory at v->value.p:
// at most `capacity` bytes (0: the memory holds the whole blob); v->size
// becomes the memo's full length.
int blob_get(WA* wa, const DBFFIELD* f, _VALUE_* v, uint32_t capacity);

// ---- V fields: driver/core/vfield.cpp --------------------------------------

// Field n (from 0) of the V type.
int vfield_get(WA* wa, uint16_t n, _VALUE_* v);
int vfield_put(WA* wa, uint16_t n, _VALUE_* v);

// ---- table encryption: driver/core/cipher.cpp (the cipher itself in common/)

// Bytes 1 to L-1 of a record image with the area's table key: deciphered
// after a read of an 'E'/'D' record, enciphered in its file form before a
// write, both only while the area's password is set.
void record_decipher(WA* wa, unsigned char* image);
void record_encipher(WA* wa, unsigned char* image);

}  // namespace vcdx::join
