// The pool of cells: both chains and the sentinel, taking one cell, building
// and verifying the pool at start-up, and the collector that refills it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cells/exp.h"
#include "platform/heap.h"

namespace secdr {

// What the collector marks from, besides nil: the machine's registers, its
// two symbols and its 14 scratch slots, numbered 1 to 14 as the machine
// numbers them.
struct MachineState {
  static constexpr int kSlots = 14;

  Exp* S = nullptr;
  Exp* E = nullptr;
  Exp* C = nullptr;
  Exp* D = nullptr;
  Exp* R = nullptr;
  Exp* omega = nullptr;
  Exp* nonnil = nullptr;

  Exp*& slot(int number) { return scratch_[static_cast<std::size_t>(number)]; }
  Exp* slot(int number) const {
    return scratch_[static_cast<std::size_t>(number)];
  }

 private:
  std::array<Exp*, kSlots + 1> scratch_{};  // entry 0 is unused
};

class CellStore {
 public:
  // Size of one cell request; the heap rounds it up to 24 bytes.
  static constexpr std::uint16_t kCellRequest = 18;

  explicit CellStore(std::int32_t heap_capacity = Heap::kProgramCapacity);
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;

  // Builds the pool from the heap and verifies both chains, with the report.
  void initmem();
  // Writes the heap's free bytes and its largest free block.
  void memreport() const;
  // The heap's failure hook: the status block for a failed request.
  int HeapFunc(std::uint16_t size) const;
  Heap& heap() { return heap_; }

  // Takes the top cell of the free chain; never collects.
  Exp* makeexp() {
    if (freeptr == basecell) [[unlikely]]
      fail_makeexp();
    Exp* x = freeptr;
    freeptr = x->downlink;
    return x;
  }
  Exp* newpair() {
    Exp* x = makeexp();
    x->kind = ExpType::pair;
    return x;
  }
  bool has_free_cell() const { return freeptr != basecell; }

  // One collection over nil and the machine state, with its report.
  void collectgarbage(const MachineState& state);
  // Stores `value` into the car of `target`; a retained target is remembered
  // so that the next collection marks from its new car.
  void setcar(Exp* target, Exp* value);

  // The number of cells obtained from the heap, basecell included.
  int pool_size() const { return pool_size_; }

  Exp* nil = nullptr;
  Exp* freeptr = nullptr;
  Exp* basecell = nullptr;

 private:
  [[noreturn]] static void fail_makeexp();
  Exp* obtain_block();
  void markexp(Exp* x);
  // Takes a cell that is being marked off the cell chain and the free chain.
  void leave_chains(Exp* p);
  void sweep();

  Heap heap_;
  std::unique_ptr<Exp[]> cells_;
  int block_limit_ = 0;
  int pool_size_ = 0;

  // The top of the cell chain and the number of cells on it, basecell not
  // counted.
  Exp* chain_top_ = nullptr;
  int on_chain_ = 0;

  int marked_ = 0;
  int collected_ = 0;
  std::vector<Exp*> mark_stack_;
  std::vector<Exp*> remembered_;
};

}  // namespace secdr
