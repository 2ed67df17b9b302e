// The ranks of an MPI job as the parallel search sees them: rank 0 reads
// the inputs, coordinates and merges, every other rank is a worker; the
// messages of the search go as MPI messages of bytes.
#pragma once

#include <memory>
#include <string>

#include "runner/parallel.h"

namespace secdr::runner {

class MpiRanks final : public Ranks {
 public:
  // After MPI_Init.
  MpiRanks();
  int rank() const override { return rank_; }
  void share(int& status, std::string& program, std::string& arguments,
             std::string& map) override;
  std::unique_ptr<CoordinatorLink> coordinator() override;
  std::unique_ptr<WorkerLink> worker() override;

 private:
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace secdr::runner
