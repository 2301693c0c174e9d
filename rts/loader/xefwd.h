// The forwarding stubs of routines that live in outside modules (xefwd.S): the server-support
// routines, the XML routines and the intermediate-code executor's entries. Each stub jumps through
// its cell; an empty cell sends the call to its group's resolver, which answers the target (and
// normally fills the cell), and the call goes on with the caller's arguments, stack and return
// address untouched. Usable from assembler.
#pragma once

#define XE_SV_FORWARD_COUNT 18
#define XE_XML_FORWARD_COUNT 4
#define XE_INT_FORWARD_COUNT 4

#ifndef __ASSEMBLER__
inline constexpr int kSvForwardCount = XE_SV_FORWARD_COUNT;
inline constexpr int kXmlForwardCount = XE_XML_FORWARD_COUNT;
inline constexpr int kIntForwardCount = XE_INT_FORWARD_COUNT;

// The cells, in the order of the stubs in xefwd.S (see each group's table in its module).
extern "C" void* sv_forward_cells[kSvForwardCount];
extern "C" void* xml_forward_cells[kXmlForwardCount];
extern "C" void* ld_int_forward_cells[kIntForwardCount];

// The resolvers: given a cell of their group, answer the procedure to enter.
extern "C" void* sv_forward_resolve(void** cell);
extern "C" void* xml_forward_resolve(void** cell);
extern "C" void* ld_int_forward_resolve(void** cell);
#endif
