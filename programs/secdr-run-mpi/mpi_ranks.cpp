// The search's frames over MPI: point-to-point messages of bytes between
// rank 0 and each worker rank, the inputs broadcast from rank 0.
#include "mpi_ranks.h"

#include <mpi.h>
#include <time.h>

#include <cstdint>
#include <variant>

#include "runner/frames.h"

namespace secdr::runner {

namespace {

constexpr int kTag = 1;

std::string receive_from(int source, int& from) {
  MPI_Status status;
  MPI_Probe(source, kTag, MPI_COMM_WORLD, &status);
  int count = 0;
  MPI_Get_count(&status, MPI_CHAR, &count);
  std::string message(static_cast<std::size_t>(count), '\0');
  MPI_Recv(message.data(), count, MPI_CHAR, status.MPI_SOURCE, kTag,
           MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  from = status.MPI_SOURCE;
  return message;
}

void send_to(int rank, const std::string& message) {
  // MPI_Send takes a non-const buffer in older headers.
  MPI_Send(const_cast<char*>(message.data()), static_cast<int>(message.size()),
           MPI_CHAR, rank, kTag, MPI_COMM_WORLD);
}

// Rank 0's end. It waits for messages with a short sleep between looks
// instead of MPI's busy wait, so that it leaves its core to a worker.
class Coordinator final : public CoordinatorLink {
 public:
  explicit Coordinator(int size) : size_(size) {}
  ~Coordinator() override { close(); }

  int workers() const override { return size_ - 1; }

  void send(int worker, const std::string& frame) override {
    if (!closed_) send_to(worker + 1, frame);
  }

  Received receive(int& worker, std::string& frame) override {
    if (closed_ && !ending_) return Received::none;
    // About a tenth of a second of looks, then the coordinator looks
    // whether it must end; after end_now, only what has come already.
    for (int look = 0;; ++look) {
      int ready = 0;
      MPI_Iprobe(MPI_ANY_SOURCE, kTag, MPI_COMM_WORLD, &ready,
                 MPI_STATUS_IGNORE);
      if (ready != 0) break;
      if (ending_) return Received::none;
      if (look == 1000) return Received::waiting;
      const timespec pause{0, 100'000};
      if (nanosleep(&pause, nullptr) != 0) return Received::waiting;
    }
    int from = 0;
    frame = receive_from(MPI_ANY_SOURCE, from);
    worker = from - 1;
    return Received::frame;
  }

  // The ranks cannot be ended from here: nothing more is sent, what has
  // come is given, and the process ends without the goodbyes (mpirun ends
  // the other ranks).
  void end_now() override {
    closed_ = true;
    ending_ = true;
  }

  // Every worker is told to stop and says goodbye once its sub-search is
  // done; what it sends before that is read and dropped, so that no rank
  // ends with a message unread.
  void close() override {
    if (closed_) return;
    closed_ = true;
    const std::string stop = frame::encode(frame::Stop{});
    for (int r = 1; r < size_; ++r) send_to(r, stop);
    int left = size_ - 1;
    while (left > 0) {
      int from = 0;
      const frame::Decoded d =
          frame::decode(receive_from(MPI_ANY_SOURCE, from));
      if (d.frame && std::holds_alternative<frame::Bye>(*d.frame)) --left;
    }
  }

 private:
  int size_;
  bool closed_ = false;
  bool ending_ = false;
};

class Worker final : public WorkerLink {
 public:
  bool receive(std::string& frame) override {
    int from = 0;
    frame = receive_from(0, from);
    return true;
  }
  // Asked at every choice of a run: MPI is looked at now and then.
  bool waiting() override {
    if (++looks_ % kLooks != 0) return false;
    int ready = 0;
    MPI_Iprobe(0, kTag, MPI_COMM_WORLD, &ready, MPI_STATUS_IGNORE);
    return ready != 0;
  }
  void send(const std::string& frame) override { send_to(0, frame); }

 private:
  static constexpr std::uint32_t kLooks = 1024;
  std::uint32_t looks_ = 0;
};

}  // namespace

MpiRanks::MpiRanks() {
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

void MpiRanks::share(int& status, std::string& program, std::string& arguments,
                     std::string& map) {
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  for (std::string* text : {&program, &arguments, &map}) {
    std::uint64_t size = text->size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    text->resize(size);
    MPI_Bcast(text->data(), static_cast<int>(size), MPI_CHAR, 0,
              MPI_COMM_WORLD);
  }
}

std::unique_ptr<CoordinatorLink> MpiRanks::coordinator() {
  return std::make_unique<Coordinator>(size_);
}

std::unique_ptr<WorkerLink> MpiRanks::worker() {
  return std::make_unique<Worker>();
}

}  // namespace secdr::runner
