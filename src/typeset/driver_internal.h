// Link anchors of the driver's files. In a static link a file is taken in
// only for a symbol nothing else defines; while other files define weak
// stand-ins for the routines of these files, each file defines one anchor
// of its own and the files that call it refer to that anchor, so that the
// real routines are linked wherever their callers are.
#pragma once

extern const char kLayoutDriverLinked;
extern const char kLabelsLinked;
extern const char kLabelBoxesLinked;
extern const char kDagPathsLinked;

#define TYPESET_LINK_ANCHOR(name, symbol) [[gnu::used]] static const void *const name = &symbol
