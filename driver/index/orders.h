// The work area's order list: bags opened on it, the controlling order and
// order information. Orders are numbered from 1 over all bags of the area,
// bags in the order they were opened, the tags of a compound bag by header
// offset.
#pragma once

#include <cstdint>

#include "index.h"
#include "zbe/records.h"

constexpr int ORDER_ERR_CLOSE = 4300;
constexpr int ORDER_ERR_KEY_DELETE = 4650;
constexpr int ORDER_ERR_KEY_INSERT = 4750;

// The order in slot n (1..order count), null when none.
ORDERTAG* ORDERAT(const WA* wa, int n);
// Opens a bag (null or empty name: the structural one). *result: the
// number of the order that became controlling, -1 when the name could not
// be resolved or the open failed. 1 or 0.
int DBFORDERLISTADDBODY(WA* wa, char* name, int16_t* result);
// Makes order n controlling (0 natural order); *previous receives the
// number that was controlling. 1, or 0 after 5700.
int ORDERFOCUS(WA* wa, int16_t n, int16_t* previous);
// Closes the order in slot n and empties the slot. 1, or 0.
int TAGCLOSE(WA* wa, int n);
// Takes every order of the bag out of the list (later orders move down)
// and closes the bag. 1, or 0 after 4300.
int ORDERLISTREMOVEBAG(WA* wa, ORDERBAG* bag);
// Order information by code 1-18 into out.
int16_t ORDERINFO(WA* wa, uint16_t code, void* out);
// The first order whose tag name equals name ignoring case; 0 when none.
int16_t ORDERBYNAME(const WA* wa, const char* name);

// Header access around one positioning of an order: taken when the bag is
// shared and not yet accessed, ended when it was taken here.
struct ORDERACCESS {
  ORDERTAG* order;
  bool took = false;
  explicit ORDERACCESS(ORDERTAG* o);
  ~ORDERACCESS();
  ORDERACCESS(const ORDERACCESS&) = delete;
  ORDERACCESS& operator=(const ORDERACCESS&) = delete;
};
