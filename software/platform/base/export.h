// The one export mark of the tree. Deliverables build with hidden visibility, so a function
// or class another deliverable calls is visible only when its declaration carries
// TORVANE_EXPORT (factory functions, the interfaces and classes used across libraries).
#pragma once

#define TORVANE_EXPORT __attribute__((visibility("default")))
