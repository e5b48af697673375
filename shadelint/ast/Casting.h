#pragma once

#include "support/FatalError.h"

namespace shadelint {

// Checked casts for the AST's kind-tagged records: a class T answers
// T::classof(node) from the node's kind byte, with no run-time type
// information involved.
template <typename T, typename From> bool nodeIs(const From *node) {
  return node && T::classof(node);
}

// Null on a mismatch or a null node.
template <typename T, typename From> T *nodeAs(From *node) {
  return nodeIs<T>(node) ? static_cast<T *>(node) : nullptr;
}
template <typename T, typename From> const T *nodeAs(const From *node) {
  return nodeIs<T>(node) ? static_cast<const T *>(node) : nullptr;
}

// A mismatch breaks a contract between the front end's parts: internal error 1.
template <typename T, typename From> T *nodeCast(From *node) {
  if (!nodeIs<T>(node))
    internalError(FatalInternal);
  return static_cast<T *>(node);
}
template <typename T, typename From> const T *nodeCast(const From *node) {
  if (!nodeIs<T>(node))
    internalError(FatalInternal);
  return static_cast<const T *>(node);
}

} // namespace shadelint
