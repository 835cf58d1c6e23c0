// Linked into every Windows test program that makes windows; see FirstWindow.h.
#include "FirstWindow.h"

namespace {
const agent::test::FirstWindow firstWindow;
} // namespace
