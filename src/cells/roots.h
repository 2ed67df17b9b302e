// The roots of a collection: whoever holds cells that must survive one
// lists them to the collector's visitor. The machine is one such holder; a
// front end that keeps cells of its own between runs adds another.
#pragma once

#include <vector>

namespace secdr {

struct Exp;

// Receives each root in turn; a null root is skipped.
class RootVisitor {
 public:
  virtual void visit(Exp* root) = 0;

 protected:
  ~RootVisitor() = default;
};

// Lists the cells it holds, in its own order, to the visitor.
class RootHolder {
 public:
  virtual void visit_roots(RootVisitor& visitor) const = 0;

 protected:
  ~RootHolder() = default;
};

// A holder of a plain list of cells, for front ends and tests.
class RootList final : public RootHolder {
 public:
  void visit_roots(RootVisitor& visitor) const override {
    for (Exp* root : cells) visitor.visit(root);
  }

  std::vector<Exp*> cells;
};

}  // namespace secdr
