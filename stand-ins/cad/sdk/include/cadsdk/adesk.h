// Basic types shared by every SDK header: fixed-width integers, wide characters,
// result buffers and the RT result codes.
#pragma once

#include <cstddef>
#include <cstdint>

#define CADSDK_API __attribute__((visibility("default")))

typedef wchar_t ACHAR;

namespace Adesk {
using Int8 = std::int8_t;
using Int16 = std::int16_t;
using Int32 = std::int32_t;
using Int64 = std::int64_t;
using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Boolean = bool;
}  // namespace Adesk

// Host-side storage behind the SDK's facade classes; never touched by modules.
namespace cadhost::detail {
struct Node;
struct DbData;
struct DocData;
struct Access;
}  // namespace cadhost::detail

#define RTNONE 5000
#define RTNORM 5100
#define RTERROR (-5101)
#define RTCAN (-5102)
#define RTREJ (-5103)
#define RTFAIL (-5104)

#define RTREAL 5201
#define RTPOINT 5202
#define RTSHORT 5203
#define RTANG 5204
#define RTSTR 5205
#define RTENAME 5206
#define RTPICKS 5207
#define RT3DPOINT 5209
#define RTLONG 5210
// DXF group 0 in a filter list built with acutBuildList (0 ends the list there).
#define RTDXF0 5020

struct resbuf {
  resbuf* rbnext;
  short restype;
  union {
    double rreal;
    double rpoint[3];
    short rint;
    Adesk::Int32 rlong;
    ACHAR* rstring;
    Adesk::Int64 rlname[2];
  } resval;
};

typedef Adesk::Int64 ads_name[2];
typedef double ads_point[3];
