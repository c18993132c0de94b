// The X keyboard extension's protocol header, included through here: it names a struct member
// `explicit`, a C++ keyword.
#pragma once

#include <xcb/xcb.h>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
